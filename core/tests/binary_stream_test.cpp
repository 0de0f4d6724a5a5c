// Typed binary images over chunked memory buffers: the byte layout the server's processes exchange.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "KXBinaryStream.h"
#include "KXStringPrint.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes Contents(const KXBinaryStream& stream) {
    // GetBuffer gives null for a buffer without data, which becomes an empty vector here. It does
    // not move the read position, so a stream can be inspected and read afterwards.
    const auto* data = static_cast<const unsigned char*>(stream.GetBuffer());
    return data ? Bytes(data, data + stream.Size()) : Bytes();
}

// The text of the exception that f throws, or "" when it throws none.
template <class F>
std::u16string Thrown(F f) {
    // What() is copied into the result, so the text outlives the exception. Other exception types
    // are not caught and fail the test.
    try {
        f();
    } catch (const KXException& e) {
        return e.What();
    }
    return {};
}

TEST(KXBinaryStream, StringsInTheWireLayout) {
    KXBinaryStream typed;
    // A typed string is a four-byte tag (11), a four-byte count and the UTF-16 units, all
    // little-endian and without a terminator. The count is in units, not bytes: "ab" has count 2
    // and takes 4 + 4 + 4 = 12 bytes. The raw stream below drops just the tag and takes 8.
    KXBinaryStream_Put(typed, u"ab");
    EXPECT_EQ(Contents(typed), (Bytes{0x0B, 0, 0, 0, 0x02, 0, 0, 0, 0x61, 0, 0x62, 0}));

    KXBinaryStream raw(false);
    KXBinaryStream_Put(raw, KXString(u"ab"));
    EXPECT_EQ(Contents(raw), (Bytes{0x02, 0, 0, 0, 0x61, 0, 0x62, 0}));

    // Null and empty texts are the empty string.
    KXBinaryStream empty;
    KXBinaryStream_Put(empty, static_cast<const char16_t*>(nullptr));
    KXBinaryStream_Put(empty, std::u16string());
    EXPECT_EQ(Contents(empty), (Bytes{0x0B, 0, 0, 0, 0, 0, 0, 0, 0x0B, 0, 0, 0, 0, 0, 0, 0}));

    // Integers: the tag, then four bytes.
    KXBinaryStream numbers;
    // The default tag for int32_t is 2 and TypeLong is 6. A long also takes four bytes on the
    // wire, whatever its size on the platform, and -2 is stored as two's complement, FE FF FF FF.
    KXBinaryStream_Put(numbers, int32_t{-2});
    KXBinaryStream_Put(numbers, int32_t{0x01020304}, KXBinaryStream::TypeLong);
    EXPECT_EQ(Contents(numbers), (Bytes{2, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 6, 0, 0, 0, 4, 3, 2, 1}));
}

TEST(KXBinaryStream, ValuesComeBackInOrder) {
    KXMemoryBuffer buffer;
    {
        // The stream only borrows the buffer here, so the bytes remain after the stream is gone at
        // the end of this block.
        KXBinaryStream out(buffer);
        KXBinaryStream_Put(out, int32_t{7});
        KXBinaryStream_Put(out, int32_t{-9}, KXBinaryStream::TypeLong);
        KXBinaryStream_Put(out, KXString(u"caf\u00e9 \U0001F600"));
        // The zero in the middle must survive, so the length is given explicitly and the reader
        // must go by the stored count, not stop at the zero.
        KXBinaryStream_Put(out, std::u16string(u"a\0b", 3), KXBinaryStream::TypeStdWString);
        KXBinaryStream_Put(out, u"plain", KXBinaryStream::TypeKXString);
        KXBinaryStream_Put(out, 2.75);
        KXBinaryStream_Put(out, true);
        // Needs more than 32 bits: cut to an int32_t it would come back as 0.
        KXBinaryStream_Put(out, int64_t{1} << 40);
    }

    // As the other side does it: a buffer from the shipped bytes, read until its end.
    KXMemoryBuffer received(buffer.GetBuffer(), buffer.Size(), 0);
    EXPECT_EQ(received.GetChunkCount(), 1u);
    KXBinaryStream in(received);
    int32_t i = 0;
    int32_t l = 0;
    KXString s;
    std::u16string w;
    // The reader for char16_t* replaces the array the pointer refers to, so it has to start as one
    // from new[]. The caller owns the result and releases it with delete[] below.
    char16_t* allocated = new char16_t[1]{0};
    double d = 0;
    bool b = false;
    int64_t big = 0;
    KXBinaryStream_Get(in, i);
    KXBinaryStream_Get(in, l, KXBinaryStream::TypeLong);
    KXBinaryStream_Get(in, s);
    // Written as TypeStdWString and read without naming a tag, as the next one is after
    // TypeKXString: the string tags stand in for one another.
    KXBinaryStream_Get(in, w);
    KXBinaryStream_Get(in, allocated);
    KXBinaryStream_Get(in, d);
    KXBinaryStream_Get(in, b);
    EXPECT_FALSE(in.EndOfFile());
    KXBinaryStream_Get(in, big);
    EXPECT_TRUE(in.EndOfFile());
    EXPECT_EQ(i, 7);
    EXPECT_EQ(l, -9);
    EXPECT_EQ(s, u"caf\u00e9 \U0001F600");
    EXPECT_EQ(w, std::u16string(u"a\0b", 3));
    EXPECT_EQ(std::u16string(allocated), u"plain");
    delete[] allocated;
    EXPECT_EQ(d, 2.75);
    EXPECT_TRUE(b);
    EXPECT_EQ(big, int64_t{1} << 40);
}

TEST(KXBinaryStream, WrongTypesAndShortData) {
    KXBinaryStream stream;
    KXBinaryStream_Put(stream, int32_t{5});
    int32_t value = 1;
    // Both kinds are four bytes long, but the tag in the data is 2 and the caller asks for 6. The
    // check comes before the store, so value keeps its 1.
    EXPECT_EQ(Thrown([&] { KXBinaryStream_Get(stream, value, KXBinaryStream::TypeLong); }), u"Wrong type");
    EXPECT_EQ(value, 1);
    // A failed read may already have consumed the tag, so the position is set back before the next
    // attempt.
    stream.SeekG(0, KXBinaryStreamBuf::FromBegin);
    KXString text(u"kept");
    EXPECT_EQ(Thrown([&] { KXBinaryStream_Get(stream, text); }), u"Wrong type");
    EXPECT_EQ(text, u"kept");

    // In a raw stream the caller's tag decides.
    KXBinaryStream raw(false);
    KXBinaryStream_Put(raw, u"x");
    // With no tag in the data, the string reader can only judge the tag it is handed, and TypeInt
    // is not one for strings.
    EXPECT_EQ(Thrown([&] { KXBinaryStream_Get(raw, text, KXBinaryStream::TypeInt); }), u"Wrong type");
    raw.SeekG(0, KXBinaryStreamBuf::FromBegin);
    KXBinaryStream_Get(raw, text, KXBinaryStream::TypeKXString);
    EXPECT_EQ(text, u"x");

    // Nothing to read.
    KXBinaryStream empty;
    EXPECT_TRUE(empty.EndOfFile());
    char byte;
    // The plain Get reports the end by a count of 0; the typed readers below throw instead.
    EXPECT_EQ(empty.Get(&byte, 1), 0u);
    EXPECT_EQ(Thrown([&] { KXBinaryStream_Get(empty, text); }), u"KXBinaryStream Get EOF");
    EXPECT_EQ(Thrown([&] { KXBinaryStream_Get(empty, value); }), u"KXBinaryStream Get EOF");

    // A value cut off by the end of the data is no value.
    const unsigned char cutInt[] = {2, 0, 0, 0, 9, 0};
    KXMemoryBuffer cutIntBuffer(cutInt, sizeof cutInt);
    KXBinaryStream cutIntStream(cutIntBuffer);
    EXPECT_EQ(Thrown([&] { KXBinaryStream_Get(cutIntStream, value); }), u"KXBinaryStream Get EOF");
    EXPECT_EQ(value, 1);

    // A count beyond the data, or below 0, stores nothing.
    const unsigned char cutString[] = {11, 0, 0, 0, 3, 0, 0, 0, 'a', 0, 'b', 0};
    const unsigned char negative[] = {11, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 'a', 0};
    for (const auto& [data, size] :
         {std::pair{cutString, sizeof cutString}, std::pair{negative, sizeof negative}}) {
        KXMemoryBuffer buffer(data, static_cast<uint32_t>(size));
        KXBinaryStream in(buffer);
        char16_t array[8] = u"kept";
        EXPECT_EQ(Thrown([&] { KXBinaryStream_Get(in, array, 8); }), u"KXBinaryStream Get EOF");
        EXPECT_EQ(std::u16string(array), u"kept");
    }

    // The caller's array must hold the string and its terminator.
    KXBinaryStream out;
    KXBinaryStream_Put(out, u"abc");
    // "abc" needs four units with its terminator. An array of three is refused before the first
    // unit is written, so the 'x' stays; the array of four below is the smallest that fits.
    char16_t small[3] = {u'x', 0, 0};
    EXPECT_EQ(Thrown([&] { KXBinaryStream_Get(out, small, 3); }), u"KXBinaryStream string too long");
    EXPECT_EQ(small[0], u'x');
    out.SeekG(0, KXBinaryStreamBuf::FromBegin);
    char16_t fits[4];
    KXBinaryStream_Get(out, fits, 4);
    EXPECT_EQ(std::u16string(fits), u"abc");
}

// A bool is one byte on the wire: 0 is false, any other byte true, in typed and raw streams alike.
TEST(KXBinaryStream, ABoolOfAnyOtherByteReadsAsTrue) {
    for (const bool typed : {true, false}) {
        for (const unsigned char byte : {0, 1, 2, 0x80, 0xFF}) {
            SCOPED_TRACE(std::to_string(byte) + (typed ? " typed" : " raw"));
            Bytes image;
            if (typed)
                image = {0, 0, 0, 0};  // TypeBool
            image.push_back(byte);
            KXMemoryBuffer buffer(image.data(), static_cast<uint32_t>(image.size()));
            KXBinaryStream in(buffer, typed);
            // Starts as the opposite of the expected result, so a reader that stores nothing
            // cannot pass.
            bool value = byte == 0;
            KXBinaryStream_Get(in, value);
            unsigned char stored;
            // Looks at the stored byte itself: a bool must hold 0 or 1, and comparing it as a bool
            // could hide a 2 or 0x80 copied straight from the wire.
            std::memcpy(&stored, &value, 1);
            EXPECT_EQ(stored, byte != 0 ? 1 : 0);
            EXPECT_TRUE(in.EndOfFile());
        }
    }
}

// Values that straddle the borders of 1024-byte chunks come back whole, from the chunked buffer and
// from the contiguous copy that the other side receives. With strings of 0 to 43 units the 17 borders
// fall inside string tags, counts and units and inside integer tags and values.
TEST(KXBinaryStream, ValuesAcrossChunkBorders) {
    constexpr int kValues = 300;
    KXBinaryStream out;
    std::vector<std::u16string> texts;
    for (int i = 0; i < kValues; ++i) {
        texts.emplace_back(i % 44, static_cast<char16_t>(u'a' + i % 26));
        KXBinaryStream_Put(out, texts.back());
        KXBinaryStream_Put(out, int32_t{i}, KXBinaryStream::TypeLong);
    }
    // Each round writes 8 + 2 * length bytes for the string and 8 for the integer. The lengths add
    // up to 6 * 946 + 630 = 6306, so the total is 300 * 16 + 2 * 6306 = 17412, just past 17 * 1024
    // = 17408. If the values change, this fails and the claim about the borders has to be worked
    // out anew.
    ASSERT_EQ(out.Size(), 17412u);
    const Bytes image = Contents(out);

    KXMemoryBuffer received(image.data(), static_cast<uint32_t>(image.size()), 0);
    KXBinaryStream fromCopy(received);
    // The writing stream can be read from its start because reading and writing keep separate
    // positions.
    for (KXBinaryStream* in : {&out, &fromCopy}) {
        for (int i = 0; i < kValues; ++i) {
            std::u16string text;
            int32_t number = -1;
            KXBinaryStream_Get(*in, text);
            KXBinaryStream_Get(*in, number, KXBinaryStream::TypeLong);
            ASSERT_EQ(text, texts[i]);
            ASSERT_EQ(number, i);
        }
        EXPECT_TRUE(in->EndOfFile());
    }
}

TEST(KXMemoryBuffer, GrowsInChunks) {
    KXMemoryBuffer buffer(1024);
    Bytes data(2500);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<unsigned char>(i * 7);
    }
    EXPECT_EQ(buffer.Put(data.data(), 1000), 1000u);
    // Runs from byte 1000 to 2500 and so crosses the borders at 1024 and 2048 in a single call,
    // which makes three chunks.
    EXPECT_EQ(buffer.Put(data.data() + 1000, 1500), 1500u);
    EXPECT_EQ(buffer.GetChunkCount(), 3u);
    EXPECT_EQ(buffer.Size(), 2500u);

    unsigned char first[10];
    // Moves the read position off 0, so that the check below can show that building the contiguous
    // copy leaves it alone.
    buffer.Get(first, 10);
    const auto* copy = static_cast<const unsigned char*>(buffer.GetBuffer());
    EXPECT_EQ(Bytes(copy, copy + 2500), data);
    EXPECT_EQ(buffer.TellG(), 10u);

    // Reading across chunk borders.
    Bytes rest(3000);
    // Asking for more than is left is no error at this level: the call returns what there was,
    // 2500 - 10 = 2490 bytes.
    EXPECT_EQ(buffer.Get(rest.data(), 3000), 2490u);
    EXPECT_TRUE(std::equal(data.begin() + 10, data.end(), rest.begin()));
    EXPECT_TRUE(buffer.EndOfFile());

    // Clearing drops the data and the chunks but keeps the chunk size for later writes.
    buffer.Clear();
    EXPECT_EQ(buffer.Size(), 0u);
    EXPECT_EQ(buffer.GetBuffer(), nullptr);
    EXPECT_EQ(buffer.GetChunkSize(), 1024u);

    // Data given at construction lies in one chunk of its own size, handed out as it is.
    KXMemoryBuffer given(data.data(), 300, 0);
    EXPECT_EQ(given.GetChunkSize(), 300u);
    // With a single chunk no copy is made, so two calls give the same address.
    EXPECT_EQ(given.GetBuffer(), given.GetBuffer());
    EXPECT_EQ(Bytes(static_cast<const unsigned char*>(given.GetBuffer()),
                    static_cast<const unsigned char*>(given.GetBuffer()) + 300),
              Bytes(data.begin(), data.begin() + 300));
    // Writing goes on behind the given data. The chunk of 300 is already full, so ten more bytes
    // open a second one.
    given.Put(data.data(), 10);
    EXPECT_EQ(given.GetChunkCount(), 2u);
    EXPECT_EQ(given.Size(), 310u);

    // Without data there is no size to adopt: a null pointer makes the given length count for
    // nothing, and the chunk size falls back to 1024, as it does for a length of 0.
    KXMemoryBuffer none(nullptr, 300, 0);
    EXPECT_EQ(none.GetChunkSize(), 1024u);
    EXPECT_EQ(none.Size(), 0u);
    KXMemoryBuffer emptyData(data.data(), 0, 0);
    EXPECT_EQ(emptyData.GetChunkSize(), 1024u);
}

TEST(KXMemoryBuffer, Seeking) {
    const unsigned char four[] = {1, 2, 3, 4};
    KXMemoryBuffer buffer(four, 4);
    // A read position beyond the data stops at its end, 4. The next two calls build on each other:
    // 4 - 1 = 3, then 3 - 2 = 1.
    EXPECT_EQ(buffer.SeekG(10, KXBinaryStreamBuf::FromBegin), 4u);
    EXPECT_EQ(buffer.SeekG(-1, KXBinaryStreamBuf::FromEnd), 3u);
    EXPECT_EQ(buffer.SeekG(-2, KXBinaryStreamBuf::FromCurrent), 1u);
    EXPECT_EQ(buffer.SeekG(-5, KXBinaryStreamBuf::FromCurrent), 4u);  // before the beginning: the end
    EXPECT_EQ(buffer.SeekG(0, static_cast<KXBinaryStreamBuf::Direction>(7)), 4u);

    // Beyond the data the put position fills the gap with zeros.
    EXPECT_EQ(buffer.SeekP(10, KXBinaryStreamBuf::FromBegin), 10u);
    EXPECT_EQ(buffer.Size(), 10u);
    buffer.SeekG(0, KXBinaryStreamBuf::FromBegin);
    unsigned char all[10];
    EXPECT_EQ(buffer.Get(all, 10), 10u);
    EXPECT_EQ(Bytes(all, all + 10), (Bytes{1, 2, 3, 4, 0, 0, 0, 0, 0, 0}));

    // A put position before the beginning is an error, not a huge extension.
    EXPECT_EQ(Thrown([&] { buffer.SeekP(-11, KXBinaryStreamBuf::FromEnd); }),
              u"KXMemoryBuffer Seek before the beginning of the data");
    EXPECT_EQ(buffer.TellP(), 10u);
    EXPECT_EQ(buffer.Size(), 10u);

    // Writing over the start and cutting there.
    EXPECT_EQ(buffer.SeekP(0, KXBinaryStreamBuf::FromBegin), 0u);
    buffer.Put("xy", 2);
    // Cuts at the put position, 2. The read position stood at 10 after the full read and has to
    // come back to the new end, or it would point behind the data.
    buffer.ClearEnd();
    EXPECT_EQ(buffer.Size(), 2u);
    EXPECT_EQ(buffer.TellG(), 2u);
    EXPECT_TRUE(buffer.EndOfFile());

    // Cutting frees the chunks behind the put position.
    KXMemoryBuffer chunked(4);
    chunked.Put(nullptr, 10);
    EXPECT_EQ(chunked.GetChunkCount(), 3u);
    // Position 4 lies exactly on the border between the first two chunks; the cut there must not
    // keep an empty second chunk.
    chunked.SeekP(4, KXBinaryStreamBuf::FromBegin);
    chunked.ClearEnd();
    EXPECT_EQ(chunked.GetChunkCount(), 1u);
    EXPECT_EQ(chunked.Size(), 4u);
}

TEST(KXBinaryStream, StreamsOwnTheirBuffersWhenTold) {
    auto* buffer = new KXMemoryBuffer(16);
    {
        // The first flag hands the buffer over to the stream, so the pointer must not be used
        // after this block; the second makes the stream raw.
        KXBinaryStream owner(buffer, true, false);
        owner.SafePut("abcd", 4);
        EXPECT_FALSE(owner.IsTyped());
        char read[5] = {};
        owner.SafeGet(read, 4);
        EXPECT_STREQ(read, "abcd");
        EXPECT_EQ(Thrown([&] { owner.SafeGet(read, 1); }), u"KXBinaryStream Get EOF");
        // Raw streams neither write nor read tags.
        owner.PutType(KXBinaryStream::TypeInt);
        EXPECT_EQ(owner.Size(), 4u);
        // In a raw stream GetType hands back the tag that the caller expects and reads nothing, so
        // it works even here at the end of the data.
        EXPECT_EQ(owner.GetType(KXBinaryStream::TypeLong), KXBinaryStream::TypeLong);
    }  // the address sanitizer sees the buffer freed here
    const KXException e = KXBinaryStream::Exception(u"text");
    EXPECT_EQ(std::u16string(e.What()), u"text");
    EXPECT_FALSE(e.Stack().IsNull());
}

// Random writes, reads, seeks and cuts against a plain model of the bytes and the two positions.
TEST(KXMemoryBuffer, MatchesAModelUnderRandomOperations) {
    std::mt19937 random(77);
    const auto pick = [&](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random);
    };
    for (int round = 0; round < 40; ++round) {
        // Chunks of 1 to 64 bytes are small against writes of up to 100, so many operations cross
        // one or more borders.
        KXMemoryBuffer buffer(static_cast<uint32_t>(pick(1, 64)));
        Bytes model;
        // Signed and 64 bits wide, so that a seek to before the beginning shows as a negative
        // target instead of wrapping around.
        int64_t get = 0;
        int64_t put = 0;
        for (int step = 0; step < 300; ++step) {
            // The ten numbers set the mix: 0 to 2 write, 3 and 4 read, 5 and 6 move the read
            // position, 7 moves the put position, 8 cuts and 9 compares the whole content.
            const int operation = pick(0, 9);
            if (operation <= 2) {
                Bytes data(pick(0, 100));
                for (unsigned char& b : data) {
                    b = static_cast<unsigned char>(pick(0, 255));
                }
                ASSERT_EQ(buffer.Put(data.data(), static_cast<uint32_t>(data.size())), data.size());
                // A write in the middle replaces bytes in place; the model grows only when the
                // write passes its end.
                if (model.size() < put + data.size()) {
                    model.resize(put + data.size());
                }
                std::copy(data.begin(), data.end(), model.begin() + put);
                put += static_cast<int64_t>(data.size());
            } else if (operation <= 4) {
                Bytes read(pick(0, 100));
                const uint32_t n = buffer.Get(read.data(), static_cast<uint32_t>(read.size()));
                // Cannot become negative: seeks limit the read position to the size, and a cut
                // pulls it back.
                const int64_t expected =
                    std::min<int64_t>(read.size(), static_cast<int64_t>(model.size()) - get);
                ASSERT_EQ(n, expected);
                ASSERT_TRUE(std::equal(read.begin(), read.begin() + n, model.begin() + get));
                get += n;
            } else if (operation <= 7) {
                // The value 3 names no direction. The model then takes the current position as its
                // target and ignores the offset.
                const auto direction = static_cast<KXBinaryStreamBuf::Direction>(pick(0, 3));
                const int32_t offset = pick(-150, 150);
                const bool isPut = operation == 7;
                const int64_t origin = direction == KXBinaryStreamBuf::FromBegin ? 0
                                       : direction == KXBinaryStreamBuf::FromEnd
                                           ? static_cast<int64_t>(model.size())
                                       : isPut ? put
                                               : get;
                const int64_t target = direction > 2 ? origin : origin + offset;
                if (!isPut) {
                    // A read target before the beginning goes to the end: from position 20 an
                    // offset of -50 gives the size, not 0. One beyond the data goes to the end as
                    // well.
                    get = target < 0 ? static_cast<int64_t>(model.size())
                                     : std::min<int64_t>(target, static_cast<int64_t>(model.size()));
                    ASSERT_EQ(buffer.SeekG(offset, direction), get);
                } else if (target < 0) {
                    // The model is left as it is, so the checks after each step also show that the
                    // failed seek changed neither size nor position.
                    EXPECT_THROW(buffer.SeekP(offset, direction), KXException);
                } else {
                    if (target > static_cast<int64_t>(model.size())) {
                        model.resize(target, 0);
                    }
                    put = target;
                    ASSERT_EQ(buffer.SeekP(offset, direction), put);
                }
            } else if (operation == 8) {
                buffer.ClearEnd();
                // The put position is at most the size, so this can only shorten the model.
                model.resize(put);
                get = std::min<int64_t>(get, put);
            } else {
                const auto* data = static_cast<const unsigned char*>(buffer.GetBuffer());
                // Null means that there are no chunks. A buffer cut to size 0 may still have one,
                // and then the comparison below has nothing to compare.
                ASSERT_EQ(data == nullptr, buffer.GetChunkCount() == 0);
                if (data) {
                    ASSERT_TRUE(std::equal(model.begin(), model.end(), data));
                }
            }
            ASSERT_EQ(buffer.Size(), model.size());
            ASSERT_EQ(buffer.TellG(), get);
            ASSERT_EQ(buffer.TellP(), put);
            ASSERT_EQ(buffer.EndOfFile(), get >= static_cast<int64_t>(model.size()));
        }
    }
}

// Random bytes read as a typed image: a value or a clear error, never a fault or a hang.
TEST(KXBinaryStream, SurvivesRandomImages) {
    // A fixed seed gives the same images on each run with the same library, so a failure can be
    // repeated.
    std::mt19937 random(20240611);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> length(0, 80);
    const unsigned char tags[] = {2, 6, 9, 11, 12, 13, 0, 1};
    int values = 0;
    int errors = 0;
    for (int round = 0; round < 3000; ++round) {
        Bytes data(length(random));
        for (unsigned char& b : data) {
            b = static_cast<unsigned char>(byte(random));
        }
        // Often a plausible tag and a small count, so that reading gets past the first checks.
        if (data.size() >= 8 && round % 2 == 0) {
            data[0] = tags[round % sizeof tags];
            // Clears the upper three bytes of the tag and of the count behind it. Byte 4 stays
            // random, so a count lies between 0 and 255 and may still exceed the at most 80 bytes
            // of data.
            data[1] = data[2] = data[3] = 0;
            data[5] = data[6] = data[7] = 0;
        }
        KXMemoryBuffer buffer(data.empty() ? nullptr : data.data(), static_cast<uint32_t>(data.size()), 0);
        // Each fifth round reads its bytes as a raw stream, where no tag stands before the value.
        KXBinaryStream in(buffer, round % 5 != 0);
        try {
            while (!in.EndOfFile()) {
                const uint32_t before = in.TellG();
                // Looks at the next byte without consuming it. The data alone then decides which
                // reader runs.
                const unsigned char* next = static_cast<const unsigned char*>(buffer.GetBuffer()) + before;
                switch (*next % 4) {
                    case 0: {
                        KXString text;
                        KXBinaryStream_Get(in, text);
                        break;
                    }
                    case 1: {
                        int32_t value;
                        // The byte itself is passed as the expected tag, so it can agree with the
                        // tag in a typed image; it may also be no known type at all, which has to
                        // end in the stream's error.
                        KXBinaryStream_Get(in, value, static_cast<KXBinaryStream::DataType>(*next));
                        break;
                    }
                    case 2: {
                        char16_t array[6];
                        KXBinaryStream_Get(in, array, 6, KXBinaryStream::TypeStdWString);
                        break;
                    }
                    default: {
                        double value;
                        KXBinaryStream_Get(in, value, static_cast<KXBinaryStream::DataType>(*next));
                        break;
                    }
                }
                // Each successful read must consume something, or this loop would not end.
                ASSERT_GT(in.TellG(), before);
                ++values;
            }
        } catch (const KXException&) {
            ++errors;
        }
        ASSERT_LE(in.TellG(), in.Size());
    }
    // Makes sure that the rounds reached both outcomes; if every image failed at once, the checks
    // inside the loop would prove nothing.
    EXPECT_GT(values, 0);
    EXPECT_GT(errors, 0);
}

}  // namespace
