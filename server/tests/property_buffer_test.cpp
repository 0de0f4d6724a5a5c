// Property buffers byte for byte, deltas between two collections, buffers that would not fit, and
// user-property changes replayed into the repository through its procedure.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "KXException.h"
#include "ServerConfig/ORVPropertyBuffer.h"
#include "ServerMainFixture.h"

namespace {

using servertest::Numbers;
using servertest::TextOf;

// Entries are added in the order given, which the byte comparisons and listings below depend on.
ORVPropertyCollection Collection(std::initializer_list<std::pair<const char16_t*, ORVData>> entries) {
    ORVPropertyCollection collection;
    for (const auto& [name, value] : entries) {
        collection.Add(ORVProperty(KXString(name), value, 3));
    }
    return collection;
}

// The stream's bytes in hexadecimal.
std::string Hex(const KXBinaryStream& stream) {
    std::string text;
    // The bytes must be unsigned: a signed char of 0xAB would be widened to FFFFFFAB for %X, and
    // the three-character array would keep only its first two digits, FF.
    const auto* bytes = static_cast<const unsigned char*>(stream.GetBuffer());
    for (uint32_t i = 0; i < stream.Size(); ++i) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02X", bytes[i]);
        text += pair;
    }
    return text;
}

// Hexadecimal bytes written in groups, as "06000000 02000000 ...".
std::string Bytes(std::string grouped) {
    // Only spaces are dropped, so an expectation may be grouped by field, whatever the width of
    // each group.
    std::erase(grouped, ' ');
    return grouped;
}

// "name=value" of each property, in order.
std::string Listed(const ORVPropertyCollection& collection) {
    std::string text;
    for (const ORVProperty& property : collection) {
        text += (text.empty() ? "" : ", ") + property.Name().AsUTF8() + "=" + property.Value().AsString().AsUTF8();
    }
    return text;
}

// Decodes from the written bytes alone, through a second stream. A delta has the same layout as a
// collection, so this reads both; a delta's names then still carry their leading change letter.
ORVPropertyCollection ReadBack(const KXBinaryStream& stream) {
    KXMemoryBuffer bytes(stream.GetBuffer(), stream.Size());
    KXBinaryStream reader(bytes);
    ORVPropertyCollection collection;
    ReadPropertyCollection(reader, collection);
    return collection;
}

TEST(PropertyBuffer, EncodingsByteForByte) {
    KXBinaryStream empty;
    WritePropertyCollection(ORVPropertyCollection(), empty);
    EXPECT_EQ(Hex(empty), Bytes("06000000 00000000"));

    ORVPropertyCollection before = Collection({{u"a", ORVData(u"1")}, {u"b", ORVData(u"2")}});
    ORVPropertyCollection after = Collection({{u"a", ORVData(u"1")}, {u"b", ORVData(u"3")}, {u"c", ORVData(u"4")}});
    KXBinaryStream delta;
    WritePropertyDelta(delta, before, after);
    // Two entries follow the count: b changed from 2 to 3 and is named "Mb" (4D006200), c is new
    // and is named "Ac" (41006300). The unchanged a is left out. Each text is preceded by its
    // length in characters, not bytes: "Mb" has length 2 and takes four bytes.
    EXPECT_EQ(Hex(delta),
              Bytes("06000000 02000000 0B000000 02000000 4D006200 0B000000 01000000 3300 0B000000 02000000 41006300 "
              "0B000000 01000000 3400"));

    ORVPropertyCollection gone;
    ORVPropertyCollection single = Collection({{u"a", ORVData(u"1")}});
    KXBinaryStream removed;
    WritePropertyDelta(removed, single, gone);
    // A removed property travels as its name behind D with an empty value; the old value 1 is not
    // sent.
    EXPECT_EQ(Listed(ReadBack(removed)), "Da=");

    KXBinaryStream unchanged;
    WritePropertyDelta(unchanged, before, before);
    // Not even a zero count is written, unlike the empty collection above, which takes eight
    // bytes.
    EXPECT_EQ(unchanged.Size(), 0u) << "no change writes nothing";

    KXBinaryStream typed;
    WritePropertyCollection(Collection({{u"n", ORVData(5)}, {u"z", ORVData()}}), typed);
    const ORVPropertyCollection read = ReadBack(typed);
    // Values travel as text: the number 5 comes back as the string "5", and a value that was never
    // set comes back as empty text.
    EXPECT_EQ(Listed(read), "n=5, z=");
    EXPECT_EQ(read.begin()->Value().GetType(), ORV::String);
}

TEST(PropertyBuffer, NeverCutAndNeverReadPastItsLength) {
    ORVPropertyCollection large;
    for (int i = 0; i < 100; ++i) {
        // The letters repeat after 26 properties, so the number keeps the names distinct. An entry
        // takes 56 bytes, or 58 from i = 10 on: 8 + 10 * 56 + 90 * 58 = 5788 bytes in all, well
        // over the buffer's 4096.
        large.Add(ORVProperty(KXString(u"property") + KXString(std::u16string(1, static_cast<char16_t>(u'A' + i % 26))) +
                                  orvado::FromUtf8(std::to_string(i)).c_str(),
                              ORVData(KXString(std::u16string(10, u'x'))), 3));
    }
    KXBinaryStream encoding;
    WritePropertyCollection(large, encoding);
    ASSERT_GT(encoding.Size(), 4096u);
    // The fill pattern shows whether a refused copy touched the buffer, and the starting length of
    // -1 shows that the refusal itself sets it to 0.
    std::vector<unsigned char> buffer(kPropertyBufferSize, 0xAB);
    int32_t length = -1;
    const ORVStatus refused = CopyToPropertyBuffer(encoding, buffer.data(), kPropertyBufferSize, length);
    ASSERT_TRUE(refused.IsError());
    EXPECT_EQ(Numbers(refused).front(), 5229);
    EXPECT_NE(TextOf(refused).find(std::to_string(encoding.Size()) + " bytes; a property buffer holds 4096"),
              std::string::npos)
        << TextOf(refused);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0xAB), kPropertyBufferSize) << "nothing copied";

    KXBinaryStream small;
    WritePropertyCollection(Collection({{u"a", ORVData(u"1")}}), small);
    ASSERT_TRUE(CopyToPropertyBuffer(small, buffer.data(), kPropertyBufferSize, length).IsOk());
    EXPECT_EQ(length, static_cast<int32_t>(small.Size()));
    KXMemoryBuffer bytes;
    // The length arrives apart from the bytes, so it is checked against the capacity before use:
    // one byte too many and a negative length are both refused.
    EXPECT_TRUE(TakePropertyBuffer(buffer.data(), kPropertyBufferSize, kPropertyBufferSize + 1, bytes).IsError());
    EXPECT_TRUE(TakePropertyBuffer(buffer.data(), kPropertyBufferSize, -1, bytes).IsError());
    ASSERT_TRUE(TakePropertyBuffer(buffer.data(), kPropertyBufferSize, length, bytes).IsOk());
    KXBinaryStream reader(bytes);
    ORVPropertyCollection read;
    ReadPropertyCollection(reader, read);
    EXPECT_EQ(Listed(read), "a=1");

    // A buffer cut inside a value, and one of another type, are refused by the stream.
    KXMemoryBuffer cut(small.GetBuffer(), small.Size() - 2);
    KXBinaryStream cutReader(cut);
    EXPECT_THROW(ReadPropertyCollection(cutReader, read), KXException);
    KXBinaryStream wrongType;
    // A text stands where the reader expects the count, so the type mark in front of it does not
    // match.
    KXBinaryStream_Put(wrongType, KXString(u"not a count"));
    KXMemoryBuffer wrong(wrongType.GetBuffer(), wrongType.Size());
    KXBinaryStream wrongReader(wrong);
    EXPECT_THROW(ReadPropertyCollection(wrongReader, read), KXException);
}

class UserProperties : public servertest::MainTest {
protected:
    // Applies the entries, as a slave's delta, to the main's user properties.
    ORVStatus Apply(std::initializer_list<std::pair<const char16_t*, ORVData>> entries) {
        KXBinaryStream delta;
        WritePropertyCollection(Collection(entries), delta);
        KXMemoryBuffer bytes(delta.GetBuffer(), delta.Size());
        KXBinaryStream reader(bytes);
        return ReadPropertyDelta(reader, main->UserProperties(), main->UserParamService().GetPtr());
    }
    // Reads the row itself rather than the main's collection, so the tests can tell the two apart.
    // A property without a row reads as "none".
    std::string Stored(const char16_t* name) {
        return Sql(u"select VALUE from ORV_PROPERTIES where TABLENAME is null and NAME = '" + std::u16string(name) +
                   u"'");
    }
};

TEST_P(UserProperties, ChangesReachTheRepositoryByWhatHappenedHere) {
    ASSERT_EQ(Listed(main->UserProperties()), "Owner=Operations");
    // The letters deliberately disagree with the main's state. A on the existing Owner updates it,
    // M on the absent fresh inserts it, D on a property that is not there does nothing, and the
    // unknown letter X is passed over; none of them is an error.
    const ORVStatus applied = Apply({{u"AOwner", ORVData(u"Ops")},
                                     {u"Mfresh", ORVData(u"1")},
                                     {u"Dmissing", ORVData(u"")},
                                     {u"Xodd", ORVData(u"?")}});
    EXPECT_TRUE(applied.IsOk()) << TextOf(applied);
    EXPECT_EQ(Listed(main->UserProperties()), "Owner=Ops, fresh=1");
    EXPECT_EQ(Stored(u"Owner"), "Ops");
    EXPECT_EQ(Stored(u"fresh"), "1");
    EXPECT_EQ(Stored(u"missing"), "none");
    EXPECT_EQ(Stored(u"odd"), "none");

    ASSERT_TRUE(Apply({{u"Dfresh", ORVData(u"")}}).IsOk());
    EXPECT_EQ(Listed(main->UserProperties()), "Owner=Ops");
    EXPECT_EQ(Stored(u"fresh"), "none");
}

TEST_P(UserProperties, FailingCallKeepsTheChangeAndWarns) {
    // Only inserts are refused, so the new property fails while the update of the existing Owner
    // row can still go through.
    repository->RefuseWrites(u"ORV_PROPERTIES", u"insert", u"properties are closed");
    const ORVStatus applied = Apply({{u"Anew", ORVData(u"7")}, {u"MOwner", ORVData(u"Ops")}});
    EXPECT_EQ(Numbers(applied), std::vector<int32_t>{5231}) << TextOf(applied);
    EXPECT_NE(TextOf(applied).find("new"), std::string::npos);
    EXPECT_NE(TextOf(applied).find("properties are closed"), std::string::npos) << TextOf(applied);
    // The failed entry stays in the main's collection although it has no row, so after the warning
    // the collection and the repository differ by that one property.
    EXPECT_EQ(Listed(main->UserProperties()), "Owner=Ops, new=7");
    EXPECT_EQ(Stored(u"Owner"), "Ops") << "the next entry still goes";
    EXPECT_EQ(Stored(u"new"), "none");
}

SERVER_REPOSITORY_TESTS(UserProperties);

}  // namespace
