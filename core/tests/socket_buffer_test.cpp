// Frames of the socket layer built and read in memory: the payload layout, growth and cut-off reads.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "KXDateEx.h"
#include "KXDateTime.h"
#include "KXDateTimeEx.h"
#include "KXDuration.h"
#include "KXException.h"
#include "KXSocketBuffer.h"
#include "KXStringPrint.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Access to the block for checks of the layout.
class OpenBuffer : public KXSocketBuffer {
public:
    using KXSocketBuffer::KXSocketBuffer;
    // The whole block, header included: a buffer made for 4 payload bytes reports 12.
    uint32_t Allocated() const { return SizeAllocated(); }
    // Copies the payload from its start and puts the position back. It is not free of side
    // effects: moving the position clears a failed read, so check ReadFailed() before calling
    // this.
    Bytes Payload() {
        const uint32_t position = GetPos();
        MoveToPos(0);
        Bytes bytes(GetLength());
        Read(bytes.data(), GetLength());
        MoveToPos(position);
        return bytes;
    }
};

// Answers each growth question with the same number. The buffer is given a pointer to it, so it
// has to outlive the buffer.
class FixedGrowth : public KXSocketBuffer::GiveReallocStats {
public:
    explicit FixedGrowth(int32_t percentage) : percentage_(percentage) {}
    int32_t GetGrowthPercentage() override { return percentage_; }

private:
    int32_t percentage_;
};

TEST(KXSocketBuffer, PayloadLayout) {
    OpenBuffer buffer;
    EXPECT_TRUE(buffer.IsEmpty());
    // 8 bytes of this are the header, which leaves 512 for the payload before the first growth.
    EXPECT_EQ(buffer.Allocated(), 520u);
    const char16_t unitsAbc[] = u"abc";
    const unsigned char two[] = {0xFE, 0x01};
    // Strings and blobs carry a 4-byte count first, in UTF-16 units for strings and in bytes for
    // blobs, and no terminator is written. That makes 4 + (4 + 6) + (4 + 2) = 20 bytes.
    buffer << int32_t{0x01020304} << KXString(unitsAbc) << KXBlob(2, two);
    EXPECT_EQ(buffer.GetLength(), 20u);
    EXPECT_EQ(buffer.Payload(),
              (Bytes{4, 3, 2, 1, 3, 0, 0, 0, 'a', 0, 'b', 0, 'c', 0, 2, 0, 0, 0, 0xFE, 0x01}));

    OpenBuffer scalars;
    // Scalars are packed without padding, low byte first: 1 + 1 + 2 + 8 + 4 = 16 bytes. -2 is FE
    // FF, and 1.0f is 0x3F800000.
    scalars << 'x' << true << int16_t{-2} << uint64_t{0x0102030405060708} << 1.0f;
    EXPECT_EQ(scalars.Payload(), (Bytes{'x', 1, 0xFE, 0xFF, 8, 7, 6, 5, 4, 3, 2, 1, 0, 0, 0x80, 0x3F}));
}

TEST(KXSocketBuffer, PositionsOverwriteAndAppend) {
    // Room for one int32_t only, so the second write already has to grow the block.
    OpenBuffer buffer(4);
    buffer << int32_t{1} << int32_t{2} << int32_t{3};
    EXPECT_EQ(buffer.GetPos(), 12u);
    buffer.MoveToPos(4);
    buffer << int32_t{20};
    EXPECT_EQ(buffer.GetLength(), 12u);  // in place
    // A position past the end is cut to the length, so the next write appends and leaves no gap.
    buffer.MoveToPos(1000);
    EXPECT_EQ(buffer.GetPos(), 12u);
    EXPECT_TRUE(buffer.EndOfStream());

    // Appending the buffer to itself, also when that moves the block.
    buffer.Write(buffer);
    EXPECT_EQ(buffer.GetLength(), 24u);
    buffer.MoveToPos(0);
    int32_t values[6];
    for (int32_t& value : values) {
        buffer >> value;
    }
    // The 20 written over the 2 shows up in both halves, so the copy was taken from the current
    // contents.
    EXPECT_EQ(std::vector<int32_t>(values, values + 6), (std::vector<int32_t>{1, 20, 3, 1, 20, 3}));

    buffer.Clear();
    EXPECT_TRUE(buffer.IsEmpty());
    EXPECT_EQ(buffer.GetPos(), 0u);
}

TEST(KXSocketBuffer, GrowthRule) {
    struct Case {
        // How full the new block should be, in percent: 50 doubles the need, and higher values
        // give tighter blocks. A negative answer falls back to the rule used without a callback.
        int32_t percentage;  // 0: no callback
        uint32_t expected;   // block after writing 8 bytes into a block of 4 + 8
    };
    // (12 + 8) x 2 + 8; (12 + 8) x 100 / 50 + 8; (12 + 8) x 100 / 400 is too small for the 16 bytes.
    for (const Case& c : {Case{0, 48}, Case{-5, 48}, Case{50, 48}, Case{200, 18}, Case{400, 16}}) {
        FixedGrowth growth(c.percentage);
        // Percentage 0 passes no callback at all. growth is declared before buffer and so is
        // destroyed after it.
        OpenBuffer buffer(4, c.percentage ? &growth : nullptr);
        buffer << int64_t{0x1122334455667788};
        EXPECT_EQ(buffer.Allocated(), c.expected) << c.percentage;
        // Growing on and on keeps every byte.
        for (int32_t i = 0; i < 1000; ++i) {
            buffer << i;
        }
        buffer.MoveToPos(0);
        int64_t first;
        buffer >> first;
        EXPECT_EQ(first, 0x1122334455667788);
        int32_t value = -1;
        // Stops at the first value out of sequence, so value ends at 999 only if 0 to 999 came
        // back in order. At i = 0 the start value -1 satisfies -1 + 1 == 0.
        for (int32_t i = 0; i < 1000 && value + 1 == i; ++i) {
            buffer >> value;
        }
        EXPECT_EQ(value, 999) << c.percentage;
    }
}

TEST(KXSocketBuffer, ValuesCutOffByTheEndReadAsZeroAndFail) {
    // Two payload bytes left: an int reads as 0, not as those bytes under old ones.
    OpenBuffer buffer;
    buffer << int16_t{0x1234};
    buffer.MoveToPos(0);
    // All bits set, so old bytes left in place would show in the result.
    int32_t value = -1;
    buffer >> value;
    EXPECT_EQ(value, 0);
    // The read that failed also uses up the two bytes that were there.
    EXPECT_TRUE(buffer.EndOfStream());
    EXPECT_TRUE(buffer.ReadFailed());
    // Moving the position clears the failure, so a frame can be read again from any point.
    buffer.MoveToPos(0);
    EXPECT_FALSE(buffer.ReadFailed());

    // A complete last value ends the stream without failing.
    int16_t small;
    // Takes exactly the two bytes left. EndOfStream() alone therefore doesn't tell a good last
    // value from a cut one; ReadFailed() does.
    buffer >> small;
    EXPECT_EQ(small, 0x1234);
    EXPECT_TRUE(buffer.EndOfStream());
    EXPECT_FALSE(buffer.ReadFailed());

    // Each payload is read once as a string and once as a blob, which take the same count in
    // different units.
    struct Case {
        const char* what;
        Bytes payload;
        KXString text;
        uint32_t blobLength;
    };
    const Case cases[] = {
        {"count beyond the units", {6, 0, 0, 0, 'a', 0, 'b', 0, 'c'}, KXString(u"ab"), 5},
        {"negative count", {0xFF, 0xFF, 0xFF, 0xFF, 'a', 0}, KXString(), 0},
        {"count cut off", {3, 0}, KXString(), 0},
        {"nothing", {}, KXString(), 0},
    };
    for (const Case& c : cases) {
        OpenBuffer strings;
        strings.Write(c.payload.data(), c.payload.size());
        strings.MoveToPos(0);
        // Old contents must go even when the read fails, hence the text here and the one-byte blob
        // below.
        KXString text(u"old");
        strings >> text;
        EXPECT_EQ(text, c.text) << c.what;
        EXPECT_TRUE(strings.ReadFailed()) << c.what;

        OpenBuffer blobs;
        blobs.Write(c.payload.data(), c.payload.size());
        blobs.MoveToPos(0);
        const unsigned char old[] = {1};
        KXBlob blob(1, old);
        blobs >> blob;
        EXPECT_EQ(blob.GetLength(), c.blobLength) << c.what;
        EXPECT_TRUE(blobs.ReadFailed()) << c.what;
    }

    // A byte other than 0 and 1 is still a bool.
    OpenBuffer flags;
    // Stored as a plain byte, since writing a bool could only give 0 or 1.
    flags << uint8_t{7};
    flags.MoveToPos(0);
    bool flag = false;
    flags >> flag;
    EXPECT_TRUE(flag);
}

TEST(KXSocketBuffer, DatesTimesAndDurationsTravelAsTheirNumbers) {
    const KXDateEx date(2003, 1, 2);   // 1025570 = 0x000FA622
    const KXTimeEx time(12, 0, 0, 1);  // 43200001 = 0x02932E01
    const KXDateTime before1970(-5);
    // The date is the high half and the time the low half. Written low byte first, the time comes
    // before the date in the payload.
    const KXDateTimeEx both(int64_t{0x000FA622} << 32 | 0x02932E01);
    // A duration travels as its unit and then its count: Week is 2, and -3 is FD FF FF FF. The
    // five values take 4 + 4 + 4 + 8 + 8 = 28 bytes.
    const KXDurationEx duration(-3, KXDurationEx::Week);
    OpenBuffer buffer;
    buffer << date << time << before1970 << both << duration;
    EXPECT_EQ(buffer.Payload(),
              (Bytes{0x22, 0xA6, 0x0F, 0x00, 0x01, 0x2E, 0x93, 0x02, 0xFB, 0xFF, 0xFF, 0xFF, 0x01, 0x2E,
                     0x93, 0x02, 0x22, 0xA6, 0x0F, 0x00, 2,    0,    0,    0,    0xFD, 0xFF, 0xFF, 0xFF}));

    buffer.MoveToPos(0);
    KXDateEx dateRead;
    KXTimeEx timeRead;
    KXDateTime stampRead;
    KXDateTimeEx bothRead;
    KXDurationEx durationRead;
    buffer >> dateRead >> timeRead >> stampRead >> bothRead >> durationRead;
    EXPECT_FALSE(buffer.ReadFailed());
    EXPECT_EQ(dateRead, date);
    EXPECT_EQ(timeRead, time);
    EXPECT_EQ(stampRead, before1970);
    EXPECT_EQ(bothRead, both);
    EXPECT_EQ(durationRead, duration);

    // A time stamp beyond the 32-bit field is refused, not cut.
    const KXDateTime in2050(2524608000);
    EXPECT_THROW(buffer << in2050, KXDateException);
    // The exception comes before a byte is written, so the buffer stays usable.
    EXPECT_EQ(buffer.GetLength(), 28u);
}

TEST(KXSocketBuffer, DatesTimesAndDurationsFromBadFrames) {
    OpenBuffer buffer;
    // Offsets used below: 99 at 0, 5 at 4, 6 at 8, INT32_MIN at 12 and the two-byte 7 at 16, for a
    // length of 18.
    buffer << int32_t{99} << int32_t{5} << int32_t{6} << int32_t{INT32_MIN} << int16_t{7};
    buffer.MoveToPos(0);
    KXDurationEx duration;
    buffer >> duration;
    EXPECT_FALSE(duration.IsValid());  // no such unit
    EXPECT_FALSE(buffer.ReadFailed());
    buffer >> duration;
    EXPECT_EQ(duration, KXDurationEx::invalid_);
    EXPECT_TRUE(buffer.ReadFailed());

    // Cut off by the end of the frame: null, never midnight.
    buffer.MoveToPos(16);
    KXTimeEx time(1, 0, 0, 0);
    buffer >> time;
    EXPECT_TRUE(time.IsNull());
    // Six bytes are left where eight are needed. One half is whole and the other cut, and the
    // result must still be null as a whole.
    buffer.MoveToPos(12);
    KXDateTimeEx both(int64_t{1025570} << 32);
    buffer >> both;
    EXPECT_TRUE(both.IsNull());
    EXPECT_TRUE(buffer.ReadFailed());
}

}  // namespace
