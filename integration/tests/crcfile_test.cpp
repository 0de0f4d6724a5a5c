/*
 * Tests a map from 64-bit keys to an object checksum and a list of target checksums, together with
 * the file that stores it. Expected files are built here byte by byte and compared with what a
 * save writes, so the layout is pinned down without help from the code under test. The usual
 * course is to record or load entries, save, and then compare the bytes, the check file beside
 * them and the folder's contents. Several tests replay the same operations on an ordered std::map
 * and expect the same outcome. Look-ups answer from the loaded file, while new records are merged
 * with it when entries are listed or saved.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "TestFolder.h"
#include "engine/ORVCrcFile.h"
#include "util/ORVCrc64.h"

namespace {

KXString Wide(const std::string& text) {
    KXString result;
    result.SetFromUTF8(text);
    return result;
}

// A stream that failed to open yields an empty string, so a missing file reads the same as an
// empty one. A test that must tell them apart has to check for the file itself.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

uint64_t CrcOf(const std::string& text) {
    ORVCrc64 crc;
    crc.Update(text.data(), text.size());
    return crc.GetValue();
}

// Little-endian words spelled out byte by byte, independently of the code under test.
std::string Le32(uint32_t value) {
    // Each cast keeps the low eight bits: 0x01020304 gives the bytes 04 03 02 01.
    return {static_cast<char>(value), static_cast<char>(value >> 8), static_cast<char>(value >> 16),
            static_cast<char>(value >> 24)};
}

std::string Le64(uint64_t value) {
    return Le32(static_cast<uint32_t>(value)) + Le32(static_cast<uint32_t>(value >> 32));
}

// The count is passed apart from the targets so that a test can build a damaged record whose count
// disagrees with what follows. A sound record takes 20 bytes plus 8 for each target.
std::string RecordBytes(uint64_t key, uint64_t object, uint32_t count, const std::vector<uint64_t>& targets) {
    std::string bytes = Le64(key) + Le64(object) + Le32(count);
    for (const uint64_t target : targets) {
        bytes += Le64(target);
    }
    return bytes;
}

// Keeps the order in which Entries() returns them, so comparing with a sorted list also checks
// that the entries come in ascending key order.
std::vector<uint64_t> Keys(ORVCrcFile& crcs) {
    std::vector<uint64_t> keys;
    for (const auto& entry : crcs.Entries()) {
        keys.push_back(entry.first);
    }
    return keys;
}

bool NamesFile(const ORVStatus& status, const std::string& path) {
    return ORVStatusText(status).AsUTF8().find(path) != std::string::npos;
}

// These values reappear in the check file as source, target and deletemode. SealOf has them
// written out as fixed text, so the two must change together.
const ORVCrcFileOwner kOwner{u"Item", u"Copy", 2};

// The records that lie whole in `bytes`, read as the file format lays them out.
size_t WholeRecords(const std::string& bytes) {
    size_t records = 0;
    for (size_t at = 0; bytes.size() - at >= 20;) {
        const auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 16 + i])); };
        // The count sits at offset 16, after the key and the object checksum. It is held in 64
        // bits so that 20 + 8 * count cannot wrap, and `at` moves on only past a record that fits,
        // which keeps the subtraction from going below zero.
        const uint64_t count = byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
        if (20 + 8 * count > bytes.size() - at) {
            break;
        }
        ++records;
        at += 20 + 8 * count;
    }
    return records;
}

// The check file that describes `bytes` holding `records` records, written for kOwner.
std::string SealOf(const std::string& bytes, size_t records) {
    // Room for sixteen hexadecimal digits, padded with zeros, and the terminating null.
    char crc[17];
    std::snprintf(crc, sizeof crc, "%016llX", static_cast<unsigned long long>(CrcOf(bytes)));
    return "ORV CRC check file 1\nlength=" + std::to_string(bytes.size()) + "\nrecords=" + std::to_string(records) +
           "\ncrc64=" + crc + "\nsource=Item\ntarget=Copy\ndeletemode=2\n";
}

}  // namespace

TEST(CrcFile, OneRecordIsLittleEndianLowHalfFirst) {
    std::string bytes;
    ORVCrcRecord record;
    record.objectCrc = 0x100F0E0D0C0B0A09ULL;
    record.targetKeyCrcs = {0x1817161514131211ULL};
    ORVCrcFile::AppendRecord(bytes, 0x0807060504030201ULL, record);
    // The length is given because the text contains zero bytes, at which a plain C string would
    // end. It is 8 bytes of key, 8 of object checksum, 4 of count and 8 for the one target.
    const std::string expected(
        "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E\x0F\x10"
        "\x01\x00\x00\x00\x11\x12\x13\x14\x15\x16\x17\x18",
        28);
    EXPECT_EQ(bytes, expected);
}

TEST(CrcFile, SaveLoadAndRewriteAreByteExact) {
    TestFolder folder;
    const uint64_t keyA = CrcOf("A-1"), keyB = CrcOf("B-2"), keyC = CrcOf("C-3");
    ORVCrcFile crcs;
    crcs.Record(keyA, {CrcOf("object A"), 0, {CrcOf("target A")}});
    // The kSeen mark is set to show that it is not stored: the bytes expected for keyB hold no
    // trace of it, and the loaded record comes back unseen.
    crcs.Record(keyB, {CrcOf("object B"), ORVCrcRecord::kSeen, {}});
    crcs.Record(keyC, {CrcOf("object C"), 0, {CrcOf("target C1"), CrcOf("target C2")}});

    // The file is in key order.
    std::map<uint64_t, std::string> records = {
        {keyA, RecordBytes(keyA, CrcOf("object A"), 1, {CrcOf("target A")})},
        {keyB, RecordBytes(keyB, CrcOf("object B"), 0, {})},
        {keyC, RecordBytes(keyC, CrcOf("object C"), 2, {CrcOf("target C1"), CrcOf("target C2")})}};
    std::string expected;
    for (const auto& entry : records) {
        expected += entry.second;
    }
    const std::string written = folder.File("action.crc");
    ASSERT_TRUE(crcs.Save(Wide(written), kOwner).IsOk());
    EXPECT_EQ(ReadFile(written), expected);

    // A file the test wrote loads to the same entries, unseen, and an unchanged rewrite is identical.
    const std::string known = folder.Write("known.crc", expected);
    ORVCrcFile loaded;
    ASSERT_TRUE(loaded.Load(Wide(known)).IsOk());
    ASSERT_EQ(Keys(loaded), Keys(crcs));
    for (const auto& [key, record] : crcs.Entries()) {
        const std::optional<ORVCrcRecord> found = loaded.Find(key);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->objectCrc, record.objectCrc);
        EXPECT_EQ(found->targetKeyCrcs, record.targetKeyCrcs);
        EXPECT_FALSE(found->IsSeen());
    }
    ASSERT_TRUE(loaded.Save(Wide(known), kOwner).IsOk());
    EXPECT_EQ(ReadFile(known), expected);

    // Left-out keys are not written; nothing but the two files and their check files stays in the
    // folder.
    ASSERT_TRUE(loaded.Save(Wide(known), kOwner, {keyB}).IsOk());
    // Writing A before C is right while keyA is the smaller number. Other key texts could need the
    // two swapped, here and in the check file below.
    EXPECT_EQ(ReadFile(known), records[keyA] + records[keyC]);
    EXPECT_EQ(ReadFile(known + ".sum"), SealOf(records[keyA] + records[keyC], 2));
    // The four are action.crc, known.crc and a .sum file for each, so a temporary file left behind
    // by a save would show up in this count.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()), {}), 4);

    // A rewrite keeps the permissions the file had, as an overwrite in place would.
    std::filesystem::permissions(known, std::filesystem::perms::owner_read |
                                            std::filesystem::perms::owner_write |
                                            std::filesystem::perms::group_read);
    // A new file renamed into place would bring its own mode along unless the save carried the old
    // one over. Here 0640 has to survive.
    ASSERT_TRUE(loaded.Save(Wide(known), kOwner).IsOk());
    EXPECT_EQ(std::filesystem::status(known).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                  std::filesystem::perms::group_read);
}

// Records made replace one another and are written, not looked up; look-ups answer from the loaded
// file, whose records a removal or a new record takes out.
TEST(CrcFile, MapOperations) {
    ORVCrcFile crcs;
    EXPECT_FALSE(crcs.Find(1));
    crcs.Record(1, {10, 0, {100}});
    crcs.Record(1, {11, 0, {}});
    EXPECT_FALSE(crcs.Find(1));
    ASSERT_EQ(crcs.Entries().size(), 1u);
    EXPECT_EQ(crcs.Entries()[0].second.objectCrc, 11u);
    EXPECT_TRUE(crcs.Entries()[0].second.targetKeyCrcs.empty());
    // The result tells whether a loaded record was taken out. An entry that was merely recorded
    // gives false, yet it is gone afterwards.
    EXPECT_FALSE(crcs.Remove(1));
    EXPECT_TRUE(crcs.Entries().empty());

    TestFolder folder;
    const std::string path = folder.Write("action.crc", RecordBytes(1, 10, 2, {100, 101}) + RecordBytes(2, 20, 0, {}));
    crcs.Clear();
    ASSERT_TRUE(crcs.Load(Wide(path)).IsOk());
    ASSERT_TRUE(crcs.Find(1));
    EXPECT_EQ(crcs.Find(1)->objectCrc, 10u);
    EXPECT_EQ(crcs.Find(1)->targetKeyCrcs, (std::vector<uint64_t>{100, 101}));
    EXPECT_EQ(crcs.TargetCount(1), 2u);
    EXPECT_EQ(crcs.TargetCount(2), 0u);
    // An entry counts as unchanged when the loaded file has a record for the key and its object
    // checksum equals the one given.
    EXPECT_TRUE(crcs.IsUnchanged(2, 20));
    EXPECT_FALSE(crcs.IsUnchanged(2, 21));
    crcs.Record(2, {21, 0, {}});
    EXPECT_FALSE(crcs.Find(2));
    EXPECT_TRUE(crcs.Remove(1));
    EXPECT_FALSE(crcs.Remove(1));
    EXPECT_EQ(crcs.TargetCount(1), 0u);
    // Key 2 is still listed through its new record, although look-ups no longer find it.
    EXPECT_EQ(Keys(crcs), std::vector<uint64_t>{2});
    crcs.Remove(2);
    EXPECT_TRUE(crcs.Entries().empty());
}

// Many entries recorded, replaced and removed in a mixed order, some keys alike in their high or low
// bits, against an ordered map doing the same, in one run's memory and spilled over many small runs;
// the saved file holds them in its order.
TEST(CrcFile, ManyEntriesAgreeWithAnOrderedMap) {
    for (const size_t runBytes : {ORVCrcFile::kDefaultRunBytes, size_t{4096}}) {
        SCOPED_TRACE(runBytes);
        TestFolder folder;
        ORVCrcFile crcs;
        crcs.SpillBeside(Wide(folder.File("action.crc")));
        crcs.SetRunBytes(runBytes);
        std::map<uint64_t, uint64_t> expected;
        // The seed is fixed and the generator is made anew for each run size, so both rounds go
        // through exactly the same steps.
        std::mt19937_64 random(26);
        for (int step = 0; step < 60000; ++step) {
            const uint64_t pick = random() % 3000;
            // One kind of key is a small number with empty high bits, one has its low 40 bits
            // empty, and the rest are random over 64 bits. Picks stay below 3000, so the first two
            // kinds come back and get replaced or removed, and the shifted ones stay below 2^52
            // without losing bits.
            const uint64_t key = pick % 3 == 0 ? pick : (pick % 3 == 1 ? pick << 40 : random());
            switch (random() % 3) {
                case 0:
                case 1:
                    crcs.Record(key, {static_cast<uint64_t>(step), 0, {}});
                    expected[key] = static_cast<uint64_t>(step);
                    break;
                default:
                    crcs.Remove(key);
                    expected.erase(key);
            }
            // Entries are listed in mid-course, at steps 0, 9973 and so on up to 59838, to show
            // that listing them does not disturb the recording that follows.
            if (step % 9973 == 0) {
                const std::vector<ORVCrcFile::Entry> entries = crcs.Entries();
                ASSERT_EQ(entries.size(), expected.size()) << "step " << step;
                auto want = expected.begin();
                for (const auto& [k, record] : entries) {
                    ASSERT_EQ(k, want->first) << "step " << step;
                    ASSERT_EQ(record.objectCrc, want->second) << "step " << step;
                    ++want;
                }
            }
        }
        std::vector<uint64_t> keys;
        std::string bytes;
        for (const auto& [key, object] : expected) {
            keys.push_back(key);
            bytes += RecordBytes(key, object, 0, {});
        }
        // Guards the test itself: with few entries left at the end, the comparisons would prove
        // little.
        ASSERT_GT(keys.size(), 1500u);
        EXPECT_EQ(Keys(crcs), keys);
        const std::string path = folder.File("action.crc");
        ASSERT_TRUE(crcs.Save(Wide(path), kOwner).IsOk());
        EXPECT_EQ(ReadFile(path), bytes);
        crcs.Clear();
        EXPECT_TRUE(crcs.Empty());
        EXPECT_FALSE(crcs.Find(keys.front()));
        EXPECT_FALSE(crcs.IsUnchanged(keys.front(), 0));
        // The spill file has no name: the folder holds the file and its check file alone.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()), {}), 2);
    }
}

TEST(CrcFile, LoadKeepsTheRecordsBeforeDamage) {
    const std::string first = RecordBytes(1, 10, 1, {100});
    const std::string last = RecordBytes(2, 20, 0, {});
    // One target more than a record may hold. The targets are all there, so it is the limit, not a
    // lack of bytes, that must stop the load.
    const std::string tooMany = RecordBytes(3, 30, 65536, std::vector<uint64_t>(65536, 7));
    // A tail too short for a 20-byte header is dropped without a warning, while a whole header
    // with an impossible count gives one. With a count of all ones the record would need 20 + 8 *
    // 4294967295 = 34359738380 bytes; cut to 32 bits that is 12, which would seem to fit.
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<uint64_t> keys;
        bool warns;
    } cases[] = {
        {"empty file", "", {}, false},
        {"trailing bytes shorter than a header", first + last + std::string(19, '\x5A'), {1, 2}, false},
        {"partial last record", first + last.substr(0, 12), {1}, false},
        {"count larger than the bytes left", first + RecordBytes(3, 30, 3, {300, 301}), {1}, true},
        {"count above 65535 though the bytes are there", first + tooMany + last, {1}, true},
        {"count of all ones", first + RecordBytes(3, 30, 0xFFFFFFFF, {}) + last, {1}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestFolder folder;
        const std::string path = folder.Write("damaged.crc", c.bytes);
        ORVCrcFile crcs;
        crcs.Record(1, {99, 0, {}});  // a loaded record replaces the entry
        const ORVStatus status = crcs.Load(Wide(path));
        if (c.warns) {
            EXPECT_TRUE(status.IsWarning());
            EXPECT_TRUE(NamesFile(status, path));
        } else {
            EXPECT_TRUE(status.IsOk());
        }
        std::vector<uint64_t> keys = c.keys;
        // When the file yields no record, the entry made beforehand stays, key 1 with checksum 99.
        // In the other cases the file's record for key 1 has replaced it, with checksum 10.
        if (keys.empty()) {
            keys = {1};
        }
        EXPECT_EQ(Keys(crcs), keys);
        EXPECT_EQ(crcs.Entries().front().second.objectCrc, c.keys.empty() ? 99u : 10u);
    }
}

TEST(CrcFile, MissingFileIsEmptyAndOtherKindsWarn) {
    TestFolder folder;
    ORVCrcFile crcs;
    EXPECT_TRUE(crcs.Load(Wide(folder.File("missing.crc"))).IsOk());
    // A pipe with no writer must not hang the load.
    ASSERT_EQ(mkfifo(folder.File("pipe.crc").c_str(), 0600), 0);
    // The folder stands for a path that exists but cannot be read as a file. One map serves both
    // paths, so an entry picked up from either would show in the final check.
    for (const std::string& path : {folder.Path(), folder.File("pipe.crc")}) {
        SCOPED_TRACE(path);
        const ORVStatus status = crcs.Load(Wide(path));
        EXPECT_TRUE(status.IsWarning());
        EXPECT_TRUE(NamesFile(status, path));
    }
    EXPECT_TRUE(crcs.Empty());
}

TEST(CrcFile, UnwritablePathsWarnAndLeaveNothingBehind) {
    TestFolder folder;
    std::filesystem::create_directory(folder.File("taken"));
    ORVCrcFile crcs;
    crcs.Record(1, {10, 0, {100}});
    // The first path lies in a folder that does not exist and that a save must not create. The
    // second is a directory, which a file cannot be renamed over.
    for (const std::string& path : {folder.File("no-such-folder/action.crc"), folder.File("taken")}) {
        SCOPED_TRACE(path);
        const ORVStatus status = crcs.Save(Wide(path), kOwner);
        EXPECT_TRUE(status.IsWarning());
        EXPECT_TRUE(NamesFile(status, path));
    }
    EXPECT_FALSE(std::filesystem::exists(folder.File("no-such-folder")));
    EXPECT_TRUE(std::filesystem::is_directory(folder.File("taken")));
    // The one entry is the directory `taken`, so the failed saves left neither a temporary file
    // nor a check file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()), {}), 1);
}

TEST(CrcFile, EntriesBeyondTheCountFieldAreLeftOut) {
    TestFolder folder;
    ORVCrcFile crcs;
    // One target too many for the count field. The entry is skipped whole instead of being stored
    // with a shortened list, and the save still succeeds.
    crcs.Record(1, {10, 0, std::vector<uint64_t>(65536, 5)});
    crcs.Record(2, {20, 0, std::vector<uint64_t>(65535, 6)});
    const std::string path = folder.File("action.crc");
    ASSERT_TRUE(crcs.Save(Wide(path), kOwner).IsOk());
    EXPECT_EQ(ReadFile(path), RecordBytes(2, 20, 65535, std::vector<uint64_t>(65535, 6)));
    crcs.Clear();
    ASSERT_TRUE(crcs.Load(Wide(path)).IsOk());
    EXPECT_EQ(Keys(crcs), std::vector<uint64_t>{2});

    ORVCrcFile::Delete(Wide(path));
    EXPECT_FALSE(std::filesystem::exists(path));
    // Deleting again, with the file already gone, must do no harm.
    ORVCrcFile::Delete(Wide(path));
}

// A map of many entries, spilled in several runs, saved and loaded again: every entry is found, its
// keys far from evenly spread.
TEST(CrcFile, LargeMapsKeepEveryEntry) {
    TestFolder folder;
    const std::string path = folder.File("action.crc");
    ORVCrcFile crcs;
    crcs.SpillBeside(Wide(path));
    // As file records the entries come to 300000 * 20 = 6000000 bytes, against runs of 1048576
    // bytes.
    crcs.SetRunBytes(size_t{1} << 20);
    constexpr uint64_t kCount = 300000;
    for (uint64_t key = 1; key <= kCount; ++key) {
        // The factor repeats the number in both halves of the key: 3 becomes 0x0000000300000003.
        // The numbers fit 32 bits, so the product cannot overflow and the keys stay distinct.
        crcs.Record(key * 0x100000001ULL, {key, 0, {}});
    }
    ASSERT_TRUE(crcs.Save(Wide(path), kOwner).IsOk());
    ASSERT_EQ(std::filesystem::file_size(path), kCount * 20);
    crcs.Clear();
    ASSERT_TRUE(crcs.Load(Wide(path)).IsOk());
    for (uint64_t key = 1; key <= kCount; ++key) {
        ASSERT_TRUE(crcs.IsUnchanged(key * 0x100000001ULL, key)) << key;
    }
    // This key shares its upper half with the first one, whose checksum is 1, so a look-up that
    // compared the upper half alone would be fooled.
    EXPECT_FALSE(crcs.IsUnchanged(0x100000000ULL, 1));
    crcs.Clear();
    // The key was found a moment ago; once the map is cleared, the loaded file must no longer
    // answer for it.
    EXPECT_FALSE(crcs.IsUnchanged(0x100000001ULL, 1));
}

// A loaded file's entries are those of its records, each key's last one where a key comes twice, and
// every look-up finds them, in a large file as in a small one.
TEST(CrcFile, ALoadedFileAnswersAsItsRecordsEnteredOneByOne) {
    TestFolder folder;
    for (const bool twice : {false, true}) {
        SCOPED_TRACE(twice ? "a key twice" : "every key once");
        std::mt19937_64 random(twice ? 7 : 8);
        std::map<uint64_t, std::pair<uint64_t, std::vector<uint64_t>>> expected;
        std::string bytes;
        for (uint64_t i = 0; i < 50000; ++i) {
            // In the second round, record 40000 takes the smallest key written so far. The model
            // overwrites the earlier value, so the later record has to win. The other keys are
            // random, which means the file is not in key order and the load has to cope with that.
            const uint64_t key = twice && i == 40000 ? expected.begin()->first : random();
            const std::vector<uint64_t> targets =
                i % 3 == 0 ? std::vector<uint64_t>{} : std::vector<uint64_t>{i};
            bytes += RecordBytes(key, i, static_cast<uint32_t>(targets.size()), targets);
            expected[key] = {i, targets};
        }
        const std::string path = folder.Write("big.crc", bytes);
        ORVCrcFile crcs;
        ASSERT_TRUE(crcs.Load(Wide(path)).IsOk());
        std::vector<uint64_t> keys;
        for (const auto& [key, record] : expected) {
            keys.push_back(key);
            const std::optional<ORVCrcRecord> found = crcs.Find(key);
            ASSERT_TRUE(found);
            EXPECT_EQ(found->objectCrc, record.first);
            EXPECT_EQ(found->targetKeyCrcs, record.second);
            EXPECT_TRUE(crcs.IsUnchanged(key, record.first));
        }
        EXPECT_EQ(Keys(crcs), keys);
        EXPECT_FALSE(crcs.IsUnchanged(random(), 0));
        // It goes on as a map: an entry removed and one recorded.
        EXPECT_TRUE(crcs.Remove(keys[10]));
        EXPECT_FALSE(crcs.Find(keys[10]));
        // Recording the removed key puts it back in its old place in the order, so the list of
        // keys is complete again.
        crcs.Record(keys[10], {1, 0, {}});
        EXPECT_EQ(Keys(crcs), keys);
    }
}

TEST(CrcFile, OnlyAMapThatIsStillItsLoadedFileLeavesThatFileAsItIs) {
    const std::string one = RecordBytes(1, 10, 1, {100});
    const std::string two = RecordBytes(2, 20, 0, {});
    const std::string three = RecordBytes(3, 30, 0, {});
    const std::string inOrder = one + two + three;
    // A save may leave the file alone when it is still the very file that was loaded and its bytes
    // are what the save would write. A key to leave out that the map lacks changes nothing. Wrong
    // order, a stray tail, damage or a file touched since the load each force a rewrite.
    struct Case {
        const char* name;
        std::string bytes;
        // Runs between the load and the save; empty where nothing happens in between.
        std::function<void(ORVCrcFile&, const std::string& path)> between;
        std::set<uint64_t> leaveOut;
        bool rewritten;
        std::string expected;
    } cases[] = {
        {"unchanged", inOrder, nullptr, {}, false, inOrder},
        {"a key to leave out that the map lacks", inOrder, nullptr, {9}, false, inOrder},
        {"a record replaced", inOrder, [](ORVCrcFile& crcs, const std::string&) { crcs.Record(2, {21, 0, {}}); }, {},
         true, one + RecordBytes(2, 21, 0, {}) + three},
        {"a record removed", inOrder, [](ORVCrcFile& crcs, const std::string&) { crcs.Remove(2); }, {}, true,
         one + three},
        {"records looked up", inOrder,
         [](ORVCrcFile& crcs, const std::string&) {
             // Both kinds of look-up only read, so neither may count as a change to the map.
             crcs.Find(1);
             std::vector<uint64_t> targets;
             crcs.TargetKeyCrcs(1, targets);
         },
         {}, false, inOrder},
        {"a key left out", inOrder, nullptr, {2}, true, one + three},
        {"keys out of order in the file", two + one + three, nullptr, {}, true, inOrder},
        {"bytes after the last record", inOrder + "xyz", nullptr, {}, true, inOrder},
        {"a damaged record", inOrder + RecordBytes(4, 40, 2, {400}), nullptr, {}, true, inOrder},
        {"the file changed meanwhile", inOrder,
         [&](ORVCrcFile&, const std::string& path) { std::ofstream(path, std::ios::binary) << one; }, {}, true,
         inOrder},
        {"the file replaced meanwhile", inOrder,
         [&](ORVCrcFile&, const std::string& path) {
             // The new file has the same bytes but is a different file. Equal content is not
             // enough to skip the write.
             std::ofstream(path + ".new", std::ios::binary) << inOrder;
             std::filesystem::rename(path + ".new", path);
         },
         {}, true, inOrder},
    };
    const auto inode = [](const std::string& path) {
        struct stat status {};
        // Zeroed first, so that a path that cannot be examined gives inode 0 instead of an
        // undefined value.
        stat(path.c_str(), &status);
        return status.st_ino;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestFolder folder;
        const std::string path = folder.Write("action.crc", c.bytes);
        // The check file describes the bytes as they are, damaged or not, so a rewrite in these
        // cases cannot be put down to a wrong or absent check file.
        folder.Write("action.crc.sum", SealOf(c.bytes, WholeRecords(c.bytes)));
        ORVCrcFile crcs;
        // The status is not asserted because the case with a damaged record loads with a warning.
        crcs.Load(Wide(path));
        if (c.between) {
            // Where the file is overwritten with `one`, the target of record 1 still lies at its
            // old offset and records 2 and 3 have none, so the save can still produce the full
            // file.
            c.between(crcs, path);
        }
        // Taken after `between`, so that a file replaced there is not mistaken for a rewrite by
        // the save.
        const ino_t before = inode(path);
        ASSERT_TRUE(crcs.Save(Wide(path), kOwner, c.leaveOut).IsOk());
        // A rewrite renames a new file over the old one.
        EXPECT_EQ(inode(path) != before, c.rewritten);
        EXPECT_EQ(ReadFile(path), c.expected);
    }

    // Loaded into a map that held entries already, or saved elsewhere: written.
    TestFolder folder;
    const std::string path = folder.Write("action.crc", inOrder);
    ORVCrcFile crcs;
    // This equals the first record in the file, so the result has the same bytes. The save must
    // write all the same, because the map held an entry before the load.
    crcs.Record(1, {10, 0, {100}});
    crcs.Load(Wide(path));
    const ino_t before = inode(path);
    ASSERT_TRUE(crcs.Save(Wide(path), kOwner).IsOk());
    EXPECT_NE(inode(path), before);
    ORVCrcFile fresh;
    fresh.Load(Wide(path));
    // An unchanged map may skip writing only to the path it was loaded from; another path has to
    // get the full file.
    ASSERT_TRUE(fresh.Save(Wide(folder.File("other.crc")), kOwner).IsOk());
    EXPECT_EQ(ReadFile(folder.File("other.crc")), inOrder);
}

// A loaded file and the records made and removed since, kept in memory or spilled in runs of a few
// records, save as the file an ordered map of the same entries gives: each key's last word holds.
TEST(CrcFile, ASaveMergesTheLoadedFileWithWhatWasMadeSince) {
    using Targets = std::vector<uint64_t>;
    using Model = std::map<uint64_t, std::pair<uint64_t, Targets>>;
    struct Step {
        uint64_t key;
        std::optional<std::pair<uint64_t, Targets>> record;  // nullopt: removed
    };
    // With 3000 targets one record takes 24020 bytes, far more than the small run size of 100, so
    // a single record must be able to outgrow a run.
    Targets many(3000);
    for (size_t i = 0; i < many.size(); ++i) {
        many[i] = CrcOf("target " + std::to_string(i));
    }
    std::mt19937_64 random(60);
    Model bigOld;
    std::vector<Step> bigSteps;
    for (int i = 0; i < 3000; ++i) {
        // Keys drawn from 6000 may repeat, so bigOld can hold fewer than 3000 records. The case
        // therefore goes by the map's size, not by the number of draws.
        bigOld[random() % 6000] = {random(), i % 4 == 0 ? Targets{} : Targets{random(), random()}};
    }
    for (int i = 0; i < 6000; ++i) {
        // The range is wider than that of the old file, so the steps can meet loaded keys, keys
        // the file never had, and keys from earlier steps.
        const uint64_t key = random() % 9000;
        // Every third step removes its key; the others record it with zero to four targets.
        bigSteps.push_back(i % 3 == 0 ? Step{key, std::nullopt} : Step{key, std::pair{random(), Targets(i % 5, key)}});
    }
    // In "overlapping keys" the second record for 7 wins and 0 sorts ahead of the whole old file,
    // giving keys 0, 1, 3, 4, 5 and 7. In "removed keys", 5 is made and removed, 4 is replaced and
    // removed, and 1 is removed and made anew, which leaves 1 with checksum 11 and the untouched
    // 3.
    const struct Case {
        const char* name;
        Model old;
        std::vector<Step> steps;
    } cases[] = {
        {"empty old", {}, {{5, {{50, {500}}}}, {3, {{30, {}}}}, {9, {{90, {900, 901}}}}}},
        {"nothing made", {{1, {10, {100}}}, {2, {20, {}}}, {3, {30, {300, 301}}}}, {}},
        {"overlapping keys",
         {{1, {10, {100}}}, {3, {30, {}}}, {5, {50, {500}}}, {7, {70, {700}}}},
         {{3, {{31, {310}}}}, {4, {{40, {}}}}, {7, {{71, {}}}}, {7, {{72, {720}}}}, {0, {{1, {}}}}}},
        {"removed keys",
         {{1, {10, {}}}, {2, {20, {200}}}, {3, {30, {}}}, {4, {40, {400}}}},
         {{2, std::nullopt}, {9, std::nullopt}, {5, {{50, {}}}}, {5, std::nullopt}, {4, {{41, {}}}},
          {4, std::nullopt}, {1, std::nullopt}, {1, {{11, {110}}}}}},
        {"records with many targets", {{2, {20, many}}, {4, {40, {}}}}, {{1, {{10, many}}}, {4, {{41, many}}}}},
        {"many keys", bigOld, bigSteps},
    };
    for (const Case& c : cases) {
        for (const size_t runBytes : {ORVCrcFile::kDefaultRunBytes, size_t{100}}) {
            SCOPED_TRACE(std::string(c.name) + ", runs of " + std::to_string(runBytes) + " bytes");
            TestFolder folder;
            std::string oldBytes;
            for (const auto& [key, record] : c.old) {
                oldBytes += RecordBytes(key, record.first, static_cast<uint32_t>(record.second.size()), record.second);
            }
            const std::string path = folder.Write("action.crc", oldBytes);
            folder.Write("action.crc.sum", SealOf(oldBytes, c.old.size()));
            ORVCrcFile crcs;
            crcs.SpillBeside(Wide(path));
            crcs.SetRunBytes(runBytes);
            ASSERT_TRUE(crcs.Load(Wide(path)).IsOk());
            // Confirms before any step that the loaded file agrees with its check file and its
            // owner, so later differences come from the steps.
            ASSERT_TRUE(crcs.Check(kOwner).IsOk());
            Model expected = c.old;
            for (const Step& step : c.steps) {
                if (step.record) {
                    crcs.Record(step.key, {step.record->first, 0, step.record->second});
                    expected[step.key] = *step.record;
                } else {
                    // Remove reports true only while the loaded record still stands, which the
                    // model sees as a value equal to the old one. A step that recorded a loaded
                    // entry again with the same content would look untouched to the model, so the
                    // cases must not contain one.
                    EXPECT_EQ(crcs.Remove(step.key), c.old.contains(step.key) && expected.contains(step.key) &&
                                                         expected[step.key] == c.old.at(step.key));
                    expected.erase(step.key);
                }
            }
            std::string bytes;
            for (const auto& [key, record] : expected) {
                bytes += RecordBytes(key, record.first, static_cast<uint32_t>(record.second.size()), record.second);
            }
            ASSERT_TRUE(crcs.Save(Wide(path), kOwner).IsOk());
            // The comparison is made inside EXPECT_TRUE, so a mismatch does not print two long
            // binary strings.
            EXPECT_TRUE(ReadFile(path) == bytes);
            EXPECT_EQ(ReadFile(path + ".sum"), SealOf(bytes, expected.size()));
            // Saved again from the same map, and merged into memory: the same entries.
            ASSERT_TRUE(crcs.Save(Wide(folder.File("again.crc")), kOwner).IsOk());
            EXPECT_TRUE(ReadFile(folder.File("again.crc")) == bytes);
            const std::vector<ORVCrcFile::Entry> entries = crcs.Entries();
            ASSERT_EQ(entries.size(), expected.size());
            auto want = expected.begin();
            for (const auto& [key, record] : entries) {
                EXPECT_EQ(key, want->first);
                EXPECT_EQ(record.objectCrc, want->second.first);
                EXPECT_EQ(record.targetKeyCrcs, want->second.second);
                ++want;
            }
        }
    }
}

// The targets of loaded records are read from the file when they are saved again: a file cut short in
// place meanwhile (by another program) makes the save a warning that names it, never a file of
// records it no longer holds.
TEST(CrcFile, AFileCutShortInPlaceAfterItsLoadIsNotSavedFrom) {
    TestFolder folder;
    const std::string bytes = RecordBytes(1, 10, 0, {}) + RecordBytes(2, 20, 2, {200, 201});
    const std::string path = folder.Write("action.crc", bytes);
    folder.Write("action.crc.sum", SealOf(bytes, 2));
    ORVCrcFile crcs;
    ASSERT_TRUE(crcs.Load(Wide(path)).IsOk());
    // One new record makes the map differ from its file, so the save has to write and therefore
    // needs the loaded targets.
    crcs.Record(3, {30, 0, {}});
    // Record 1 fills bytes 0 to 19 and record 2 bytes 20 to 55, with its targets from byte 40 on.
    // Cutting at 30 leaves record 1 whole and takes both targets away.
    std::filesystem::resize_file(path, 30);
    const ORVStatus saved = crcs.Save(Wide(path), kOwner);
    EXPECT_TRUE(saved.IsWarning());
    EXPECT_TRUE(NamesFile(saved, path));
    // Still 30 bytes, so the failed save did not replace the file. The folder then holds just the
    // file and its check file, with no temporary one beside them.
    EXPECT_EQ(std::filesystem::file_size(path), 30u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()), {}), 2);
}
