// Keeping a target in step beyond copying: the CRC file, the deletes, net change through a change
// log and the replay of deferred actions, over the memory adapter and real files.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>

#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "ChildScenario.h"
#include "Eventually.h"
#include "MemAdapter.h"
#include "ProcessThreads.h"
#include "ShopModel.h"
#include "TestFolder.h"
#include "TransferFixture.h"
#include "data/ORVData.h"
#include "engine/ORVCrcFile.h"
#include "output/ORVOutStream.h"
#include "util/ORVCrc64.h"

namespace {

using namespace orvmem;
using namespace transfer;
using shop::TextOf;

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

KXString Wide(const std::string& text) {
    KXString wide;
    wide.SetFromUTF8(text);
    return wide;
}

uint64_t CrcOf(const std::vector<ORVData>& values) {
    ORVCrc64 crc;
    for (const ORVData& value : values) {
        value.ComputeCrc(crc);
    }
    return crc.GetValue();
}

void PutWord(std::string& bytes, uint32_t word) {
    for (int shift = 0; shift < 32; shift += 8) {
        bytes.push_back(static_cast<char>((word >> shift) & 0xFF));
    }
}

void PutCrc(std::string& bytes, uint64_t crc) {
    PutWord(bytes, static_cast<uint32_t>(crc));
    PutWord(bytes, static_cast<uint32_t>(crc >> 32));
}

// The CRC file a run over items 1..count of the fixture (names "n<i>", or as given) must write when
// each wrote the target of the same Id: one record per item, ordered by key CRC.
std::string ExpectedCrcFile(int count, const std::map<int, KXString>& renamed = {}) {
    std::map<uint64_t, std::string> records;
    for (int i = 1; i <= count; ++i) {
        KXString name;
        name.Format(u"n%d", i);
        if (const auto found = renamed.find(i); found != renamed.end()) {
            name = found->second;
        }
        const uint64_t key = CrcOf({ORVData(i)});
        std::string record;
        PutCrc(record, key);
        PutCrc(record, CrcOf({ORVData(i), ORVData(name)}));
        PutWord(record, 1);
        PutCrc(record, key);   // the target's key is the same Id
        records[key] = record;
    }
    std::string bytes;
    for (const auto& [key, record] : records) {
        bytes += record;
    }
    return bytes;
}

class Sync : public Transfer {
protected:
    // A key-matched transfer in the given modes that reports every saved target, as the server does.
    ORVStatus RunSync(ORVAlgorithm& algorithm, ORVAlgorithm::DataTransferMode mode, ORVAlgorithm::DeleteMode deletes,
                      const std::string& crcPath = {}) {
        algorithm.SetDataTransferMode(mode);
        algorithm.SetDeleteMode(deletes);
        algorithm.crcFilePath = Wide(crcPath);
        reporter_.saved = [](ORVStatus& s, ORVAlgorithm& a, ORVObject&, ORVObject& target) {
            if (!s.IsError()) {
                a.AddObjectToReferencedList(target);
            }
        };
        algorithm.UE().Advise(&reporter_);
        const ORVStatus result = Run(algorithm);
        algorithm.UE().UnAdvise(&reporter_);
        return result;
    }
    // The saves of the target with this Id answer 3011.
    void FailSaveOfCopy(int id) {
        target_->FailSaveOf([id](const MemObject& object) { return object.vGetData(0, 0, 0).AsInteger() == id; },
                            ORVErrorFromMessage(3011));
    }
    void FillCopies(const std::vector<int>& ids) {
        for (const int id : ids) {
            Copies().Insert({ORVData(id), ORVData(u"old")});
        }
    }
    std::string CopyName(int id) {
        for (const MemRow& row : Copies().Rows()) {
            if (row.values[0].AsInteger() == id) {
                return row.values[1].AsString().AsUTF8();
            }
        }
        return "<none>";
    }
    // A full transfer with delete mode `deletes` that writes the CRC file at `path`.
    void FullRun(const std::string& path, ORVAlgorithm::DeleteMode deletes = ORVAlgorithm::DeleteUnreferenced) {
        uint32_t resume = 0;
        ORVAlgorithm full(10, 10, resume);
        const ORVStatus result = RunSync(full, ORVAlgorithm::FullTransfer, deletes, path);
        ASSERT_TRUE(result.IsOk()) << TextOf(result);
    }
    std::vector<int> CopyIds() {
        std::vector<int> ids;
        for (const MemRow& row : Copies().Rows()) {
            ids.push_back(row.values[0].AsInteger());
        }
        return ids;
    }

    Hooks reporter_;
    TestFolder folder_;
};

TEST_F(Sync, TheCrcFileOfAFullRunLetsAnUnchangedRerunSkipEverything) {
    Fill(30);
    KeyMatch();
    const std::string path = folder_.File("action.crc");
    {
        // Without reported targets nothing is stored: an empty file replaces the old one.
        folder_.Write("action.crc", "old bytes of an earlier run");
        uint32_t resume = 0;
        ORVAlgorithm silent(10, 10, resume);
        silent.SetDataTransferMode(ORVAlgorithm::FullTransfer);
        silent.crcFilePath = Wide(path);
        const ORVStatus result = Run(silent);
        ASSERT_TRUE(result.IsOk()) << TextOf(result);
        EXPECT_EQ(Slurp(path), "");
        EXPECT_TRUE(silent.crcFilePath.IsNull());
    }
    Copies().ClearRows();
    uint32_t resume = 0;
    ORVAlgorithm full(10, 10, resume);
    ORVStatus result = RunSync(full, ORVAlgorithm::FullTransfer, ORVAlgorithm::DeleteUnreferenced, path);
    ASSERT_TRUE(result.IsOk()) << TextOf(result);
    ASSERT_EQ(Copies().Rows().size(), 30u);
    const std::string written = Slurp(path);
    EXPECT_EQ(written, ExpectedCrcFile(30));
    EXPECT_EQ(full.GetDataTransferMode(), ORVAlgorithm::FullTransfer);

    // Unchanged: nothing is processed, no target is deleted, no commit per skipped object, same bytes.
    target_->ClearLog();
    resume = 0;
    ORVAlgorithm rerun(10, 10, resume);
    result = RunSync(rerun, ORVAlgorithm::CrcSkip, ORVAlgorithm::DeleteUnreferenced, path);
    ASSERT_TRUE(result.IsOk()) << TextOf(result);
    EXPECT_EQ(rerun.GetObjectProcessed(), 0u);
    EXPECT_EQ(rerun.GetNbRead(), 30u);
    EXPECT_EQ(Copies().Rows().size(), 30u);
    EXPECT_EQ(target_->Count("Save"), 0u);
    EXPECT_EQ(target_->Count("Delete"), 0u);
    // When the source ends, before the unreferenced deletes, and the final commit.
    EXPECT_EQ(Commits(), 3u);
    EXPECT_EQ(Slurp(path), written);
    EXPECT_EQ(rerun.GetDataTransferMode(), ORVAlgorithm::CrcSkip);

    // One changed object is transferred again and its record follows it.
    Items().FindRow(7)->values[1] = ORVData(u"seven");
    resume = 0;
    ORVAlgorithm changed(10, 10, resume);
    result = RunSync(changed, ORVAlgorithm::CrcSkip, ORVAlgorithm::DeleteUnreferenced, path);
    ASSERT_TRUE(result.IsOk()) << TextOf(result);
    EXPECT_EQ(changed.GetObjectProcessed(), 1u);
    EXPECT_EQ(Copies().Rows().size(), 30u);
    EXPECT_EQ(CopyName(7), "seven");
    EXPECT_EQ(Slurp(path), ExpectedCrcFile(30, {{7, u"seven"}}));
}

// A CRC file that cannot vouch for its rows (damaged, cut short, of an earlier version without its
// check file, of another transfer, or written without the targets' keys): the run reads every row
// and says why, deletes no target on the file's word, and writes the file anew; the next run trusts
// it again.
TEST_F(Sync, ACrcFileThatCannotVouchForItsRowsHasEveryRowRead) {
    const std::string whole = ExpectedCrcFile(30);
    std::string flipped = whole;
    flipped[20] ^= 0x10;   // a bit of the first record's target key CRC
    const struct {
        const char* name;
        // Changes the file that a full run with delete mode 2 wrote; empty leaves it.
        std::function<void(const std::string& path)> spoil;
        ORVAlgorithm::DeleteMode written;  // the delete mode of the run that wrote it
        std::string why;
    } rows[] = {
        {"written under delete mode 0", nullptr, ORVAlgorithm::NoDelete, "delete mode 0"},
        {"a bit flipped", [&](const std::string& path) { folder_.Write("action.crc", flipped); (void)path; },
         ORVAlgorithm::DeleteUnreferenced, "check file"},
        {"cut short", [&](const std::string&) { folder_.Write("action.crc", whole.substr(0, 5 * 28)); },
         ORVAlgorithm::DeleteUnreferenced, "check file"},
        {"of an earlier version", [](const std::string& path) { std::filesystem::remove(path + ".sum"); },
         ORVAlgorithm::DeleteUnreferenced, "action.crc.sum"},
    };
    Fill(30);
    KeyMatch();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Copies().ClearRows();
        const std::string path = folder_.File("action.crc");
        FullRun(path, row.written);
        if (row.spoil) {
            row.spoil(path);
        }
        uint32_t resume = 0;
        ORVAlgorithm distrusting(10, 10, resume);
        ORVStatus result = RunSync(distrusting, ORVAlgorithm::CrcSkip, ORVAlgorithm::DeleteUnreferenced, path);
        EXPECT_TRUE(result.IsWarning()) << TextOf(result);
        EXPECT_NE(TextOf(result).find("action.crc"), std::string::npos) << TextOf(result);
        EXPECT_NE(TextOf(result).find(row.why), std::string::npos) << TextOf(result);
        EXPECT_EQ(distrusting.GetObjectProcessed(), 30u);
        EXPECT_EQ(CopyIds().size(), 30u);
        EXPECT_TRUE(Slurp(path) == whole) << "the file is written anew";

        resume = 0;
        ORVAlgorithm trusting(10, 10, resume);
        result = RunSync(trusting, ORVAlgorithm::CrcSkip, ORVAlgorithm::DeleteUnreferenced, path);
        ASSERT_TRUE(result.IsOk()) << TextOf(result);
        EXPECT_EQ(trusting.GetObjectProcessed(), 0u);
        EXPECT_EQ(CopyIds().size(), 30u);
    }
}

// A whole file whose record names no target (a file this system's delete mode 2 does not write): the
// record cannot vouch for a target, so its row is read again and its target found, not deleted.
TEST_F(Sync, ARecordWithoutTargetsHasItsRowReadUnderDeleteModeTwo) {
    Fill(30);
    KeyMatch();
    const std::string path = folder_.File("action.crc");
    FullRun(path);
    {
        ORVCrcFile crafted;
        ASSERT_TRUE(crafted.Load(Wide(path)).IsOk());
        const uint64_t key = CrcOf({ORVData(5)});
        ORVCrcRecord record = *crafted.Find(key);
        record.targetKeyCrcs.clear();
        crafted.Record(key, record);
        ASSERT_TRUE(crafted.Save(Wide(path), ORVCrcFileOwner{u"Item", u"Copy", 2}).IsOk());
    }
    uint32_t resume = 0;
    ORVAlgorithm rerun(10, 10, resume);
    const ORVStatus result = RunSync(rerun, ORVAlgorithm::CrcSkip, ORVAlgorithm::DeleteUnreferenced, path);
    ASSERT_TRUE(result.IsOk()) << TextOf(result);
    EXPECT_EQ(rerun.GetObjectProcessed(), 1u);
    EXPECT_EQ(CopyIds().size(), 30u);
    EXPECT_TRUE(Slurp(path) == ExpectedCrcFile(30)) << "the row's record names its target again";
}

// A file whose CRCs were made with the 4-byte form of 32-bit integers (Id) and UTF-16 texts with their
// terminator (Name), spelt out here byte by byte, still skips every unchanged row.
TEST_F(Sync, AFileOfThirtyTwoBitIntegersStillSkipsItsRows) {
    Fill(20);
    KeyMatch();
    const auto crcOf = [](const std::string& bytes) {
        ORVCrc64 crc;
        crc.Update(bytes.data(), bytes.size());
        return crc.GetValue();
    };
    const auto integer = [](int32_t value) {
        std::string bytes(1, '\x02');
        PutWord(bytes, static_cast<uint32_t>(value));
        return bytes;
    };
    ORVCrcFile old;
    for (int i = 1; i <= 20; ++i) {
        std::string name(1, '\x06');
        for (const char c : "n" + std::to_string(i)) {
            name += c;
            name += '\0';
        }
        name += std::string(2, '\0');
        const uint64_t key = crcOf(integer(i));
        old.Record(key, {crcOf(integer(i) + name), 0, {key}});
    }
    const std::string path = folder_.File("action.crc");
    ASSERT_TRUE(old.Save(Wide(path), ORVCrcFileOwner{u"Item", u"Copy", 2}).IsOk());
    FillCopies({1, 2});
    uint32_t resume = 0;
    ORVAlgorithm rerun(10, 10, resume);
    const ORVStatus result = RunSync(rerun, ORVAlgorithm::CrcSkip, ORVAlgorithm::DeleteUnreferenced, path);
    ASSERT_TRUE(result.IsOk()) << TextOf(result);
    EXPECT_EQ(rerun.GetObjectProcessed(), 0u);
    EXPECT_EQ(CopyIds(), (std::vector<int>{1, 2}));
}

// A file written for another pair of classes names other rows: it skips none.
TEST_F(Sync, TheCrcFileOfAnotherTransferSkipsNothing) {
    Fill(10);
    KeyMatch();
    const std::string path = folder_.File("action.crc");
    FullRun(path);

    MemClass& others = static_cast<MemClass&>(*target_->GetClassP(u"Other"));
    KeyCouple couple;
    ORVMatchContainer::UE().Advise(&couple);
    ORVMatchContainer::gMatchClass(&Items(), &others, false);
    ORVMatchContainer::UE().UnAdvise(&couple);
    uint32_t resume = 0;
    ORVAlgorithm other(10, 10, resume);
    other.SetDataTransferMode(ORVAlgorithm::CrcSkip);
    other.crcFilePath = Wide(path);
    bool flushed = false;
    const ORVStatus result = other.DataTransfer(Items(), others, nullptr, flushed);
    ORVMatchContainer::gUnmatchClass(&Items(), &others);
    EXPECT_TRUE(result.IsWarning()) << TextOf(result);
    EXPECT_NE(TextOf(result).find("Other"), std::string::npos) << TextOf(result);
    EXPECT_EQ(other.GetObjectProcessed(), 10u);
    EXPECT_EQ(others.Rows().size(), 10u);
}

// A whole file of this transfer vouches for the targets of the rows it skips: exactly the others go.
TEST_F(Sync, AWholeCrcFileKeepsItsTargetsAndTheOthersAreDeleted) {
    Fill(20);
    KeyMatch();
    const std::string path = folder_.File("action.crc");
    FullRun(path);
    FillCopies({101, 102});
    uint32_t resume = 0;
    ORVAlgorithm rerun(10, 10, resume);
    const ORVStatus result = RunSync(rerun, ORVAlgorithm::CrcSkip, ORVAlgorithm::DeleteUnreferenced, path);
    ASSERT_TRUE(result.IsOk()) << TextOf(result);
    EXPECT_EQ(rerun.GetObjectProcessed(), 0u);
    std::vector<int> ids = CopyIds();
    std::sort(ids.begin(), ids.end());
    std::vector<int> expected;
    for (int id = 1; id <= 20; ++id) {
        expected.push_back(id);
    }
    EXPECT_EQ(ids, expected);
}

// Saves a CRC file of many records again and again, each one changed, until it is killed.
ORV_CHILD_SCENARIO(crc_saves_until_killed) {
    const KXString path = Wide(std::getenv("ORV_TEST_CRC_FILE"));
    ORVCrcFile crcs;
    for (uint64_t key = 1; key <= 200000; ++key) {
        crcs.Record(key * 0x9E3779B97F4A7C15ULL, {key, 0, {key}});
    }
    for (uint64_t round = 0;; ++round) {
        crcs.Record(1, {round, 0, {}});
        crcs.Save(path, ORVCrcFileOwner{u"Item", u"Copy", 2});
    }
}

// A save killed midway (SIGKILL while it writes its temporary file) leaves the file as it was, and the
// next save of the file removes what the killed one left.
TEST_F(Sync, ASaveKilledMidwayLeavesNothingAfterTheNextSave) {
    const std::string path = folder_.File("action.crc");
    std::vector<std::string> environment = {"ORV_CHILD_SCENARIO=crc_saves_until_killed",
                                            "ORV_TEST_CRC_FILE=" + path};
    std::vector<char*> envp;
    for (char** e = environ; *e; ++e) {
        envp.push_back(*e);
    }
    for (std::string& e : environment) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    char program[] = "/proc/self/exe";
    char* argv[] = {program, nullptr};
    pid_t saver = 0;
    ASSERT_EQ(posix_spawn(&saver, program, nullptr, nullptr, argv, envp.data()), 0);
    const std::string own = "action.crc.tmp-" + std::to_string(saver) + "-";
    const auto temporaries = [&] {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(folder_.Path())) {
            const std::string name = entry.path().filename().string();
            if (name.find(".tmp-") != std::string::npos) {
                found.push_back(name);
            }
        }
        return found;
    };
    // Killed while a temporary of its own is there, once a whole file exists beside it.
    const bool writing = Eventually([&] {
        if (!std::filesystem::exists(path + ".sum")) {
            return false;
        }
        for (const std::string& name : temporaries()) {
            if (name.rfind(own, 0) == 0) {
                return true;
            }
        }
        return false;
    });
    kill(saver, SIGKILL);
    ASSERT_EQ(waitpid(saver, nullptr, 0), saver);
    ASSERT_TRUE(writing);

    ORVCrcFile crcs;
    ASSERT_TRUE(crcs.Load(Wide(path)).IsOk());
    EXPECT_TRUE(crcs.Check(ORVCrcFileOwner{u"Item", u"Copy", 2}).IsOk());
    crcs.Record(2, {2, 0, {}});
    ASSERT_TRUE(crcs.Save(Wide(path), ORVCrcFileOwner{u"Item", u"Copy", 2}).IsOk());
    EXPECT_EQ(temporaries(), std::vector<std::string>());
}

// The temporary files of saves that a kill cut short are removed by the next save of the file; a
// save under way in another process keeps its own.
TEST_F(Sync, TheNextSaveRemovesTheTemporaryFilesOfKilledSaves) {
    Fill(3);
    KeyMatch();
    const pid_t gone = fork();
    if (gone == 0) {
        _exit(0);
    }
    ASSERT_GT(gone, 0);
    ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
    const std::string dead = std::to_string(gone);
    const std::string alive = std::to_string(getppid());
    const std::string path = folder_.File("action.crc");
    for (const std::string& name : {"action.crc.tmp-" + dead + "-0", "action.crc.sum.tmp-" + dead + "-1",
                                    "action.crc.tmp-" + alive + "-2", "other.crc.tmp-" + dead + "-3"}) {
        folder_.Write(name, "half written");
    }
    FullRun(path);
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder_.Path())) {
        names.insert(entry.path().filename().string());
    }
    EXPECT_EQ(names, (std::set<std::string>{"action.crc", "action.crc.sum", "action.crc.tmp-" + alive + "-2",
                                            "other.crc.tmp-" + dead + "-3"}));
}

TEST_F(Sync, ARunThatStopsBeforeItsCrcFileIsUsedReportsNothingOfItAndLeavesNoLoadBehind) {
    Fill(3);
    KeyMatch();
    std::string damaged = ExpectedCrcFile(3).substr(0, 16);
    PutWord(damaged, 70000);   // more target CRCs than a record may name
    const std::string path = folder_.Write("stopped.crc", damaged);
    const struct {
        const char* name;
        ORVAlgorithm::DeleteMode deletes;
        bool stops;
    } rows[] = {
        {"stopped before the file is used", ORVAlgorithm::DeleteMode(3), true},
        {"a whole run", ORVAlgorithm::DeleteUnreferenced, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        uint32_t resume = 0;
        ORVAlgorithm algorithm(10, 10, resume);
        const ORVStatus result = RunSync(algorithm, ORVAlgorithm::CrcSkip, row.deletes, path);
        EXPECT_EQ(result.IsError(), row.stops) << TextOf(result);
        EXPECT_EQ(TextOf(result).find("stopped.crc") != std::string::npos, !row.stops) << TextOf(result);
        EXPECT_TRUE(Eventually([] { return ThreadsNamed("orv-crc-load") == 0; }));
    }
}

TEST_F(Sync, ACrcFileThatCannotBeWrittenIsOnlyAWarning) {
    Fill(2);
    KeyMatch();
    const std::string path = folder_.File("missing/action.crc");
    uint32_t resume = 0;
    ORVAlgorithm algorithm(10, 10, resume);
    const ORVStatus result = RunSync(algorithm, ORVAlgorithm::CrcSkip, ORVAlgorithm::DeleteUnreferenced, path);
    EXPECT_TRUE(result.IsWarning()) << TextOf(result);
    EXPECT_NE(TextOf(result).find("missing/action.crc"), std::string::npos) << TextOf(result);
    EXPECT_EQ(CopyIds(), (std::vector<int>{1, 2}));
}

TEST_F(Sync, DeleteModeTwoDeletesExactlyTheUnreferencedTargets) {
    Fill(5);
    KeyMatch();
    FillCopies({1, 2, 3, 4, 5, 101, 102});
    // Item 3's update fails: its target was found, so it stays.
    FailSaveOfCopy(3);
    uint32_t resume = 0;
    ORVAlgorithm algorithm(10, 10, resume);
    const ORVStatus result = RunSync(algorithm, ORVAlgorithm::FullTransfer, ORVAlgorithm::DeleteUnreferenced);
    EXPECT_FALSE(result.IsError()) << TextOf(result);
    EXPECT_EQ(CopyIds(), (std::vector<int>{1, 2, 3, 4, 5}));
    std::vector<std::string> deleted;
    for (const auto& [pair, record] : algorithm.GetObjectsStatus().Get()) {
        if (record.action == ORV::Delete) {
            EXPECT_FALSE(record.source.IsValid());
            EXPECT_TRUE(record.status.IsOk()) << TextOf(record.status);
            deleted.push_back(record.targetName.AsUTF8());
        }
    }
    std::sort(deleted.begin(), deleted.end());
    EXPECT_EQ(deleted, (std::vector<std::string>{"101", "102"}));

    // Targets that cannot be read for the deletes: the transfer says so and deletes nothing.
    target_->ClearFailures();
    FillCopies({103});
    target_->Fail(Operation::OpenIterator, ORVErrorFromMessage(3011));
    resume = 0;
    ORVAlgorithm blind(10, 10, resume);
    blind.SetTargetMatchMode(ORVAlgorithm::NoMatch);
    const ORVStatus unread = RunSync(blind, ORVAlgorithm::FullTransfer, ORVAlgorithm::DeleteUnreferenced);
    EXPECT_TRUE(unread.IsError() && unread.Is(3011)) << TextOf(unread);
    EXPECT_EQ(CopyIds().size(), 11u);
    EXPECT_TRUE(ORVAdapter::gGetError(false).IsOk());
}

TEST_F(Sync, DeleteModeOneEmptiesTheTargetUnlessTheRunResumes) {
    const struct {
        uint32_t resume;
        std::vector<int> left;
    } rows[] = {
        {0, {1, 2, 3}},
        {2, {1, 2, 101, 3}},
    };
    Fill(3);
    KeyMatch();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.resume);
        Copies().ClearRows();
        FillCopies({1, 2, 101});
        target_->ClearLog();
        uint32_t resume = row.resume;
        ORVAlgorithm algorithm(10, 10, resume);
        const ORVStatus result = RunSync(algorithm, ORVAlgorithm::FullTransfer, ORVAlgorithm::DeleteAll);
        ASSERT_TRUE(result.IsOk()) << TextOf(result);
        EXPECT_EQ(CopyIds(), row.left);
        EXPECT_EQ(target_->Count("Commit DeleteData-" + std::to_string(getpid())), row.resume == 0 ? 1u : 0u);
    }
}

TEST_F(Sync, FailingChunksOfUnreferencedDeletesPauseAndStopAfterTheSixth) {
    Fill(1);
    KeyMatch();
    std::vector<int> ids = {1};
    for (int id = 1001; id <= 7500; ++id) {
        ids.push_back(id);
    }
    FillCopies(ids);
    uint32_t resume = 0;
    ORVAlgorithm algorithm(1000, 1000, resume);
    std::vector<uint32_t> pauses;
    algorithm.SetSleeper([&](uint32_t seconds) { pauses.push_back(seconds); });
    // An error already in the transfer status when the deletes start.
    class Failing : public ORVAlgorithmUE {
    public:
        void OnAfterLastObject(ORVStatus& status) override { status.Add(ORVErrorFromMessage(3011)); }
    } failing;
    algorithm.UE().Advise(&failing);
    const ORVStatus result = RunSync(algorithm, ORVAlgorithm::FullTransfer, ORVAlgorithm::DeleteUnreferenced);
    algorithm.UE().UnAdvise(&failing);
    EXPECT_TRUE(result.IsError()) << TextOf(result);
    EXPECT_EQ(pauses, std::vector<uint32_t>(5, 10u));
    // Six chunks of 1000 deleted, the rest and the referenced target left.
    EXPECT_EQ(Copies().Rows().size(), 501u);
    EXPECT_EQ(Copies().Rows().front().values[0].AsInteger(), 1);
}

// ---- Net change ----------------------------------------------------------------------------------

class NetChange : public Sync {
protected:
    std::vector<ORVData> Item(int id, const char16_t* name) { return {ORVData(id), ORVData(name)}; }
    // With the hooks advised for the run.
    ORVStatus RunNetChange(ORVAlgorithm& algorithm, bool& flushed, ORVAlgorithmUE* hooks = nullptr) {
        algorithm.SetDataTransferMode(ORVAlgorithm::NetChange);
        KXSmartPtr<ORVPropertyCollection> properties(new ORVPropertyCollection());
        if (hooks) {
            algorithm.UE().Advise(hooks);
        }
        const ORVStatus result = algorithm.DataTransfer(Items(), Copies(), properties, flushed);
        if (hooks) {
            algorithm.UE().UnAdvise(hooks);
        }
        return result;
    }
    // Each entry takes the library's default, as the server's hooks answer.
    class Defaults : public ORVAlgorithmUE {
    public:
        void OnChangedObject(ORVStatus& s, ORVAlgorithm&, ORVObject&, ORVObject&, ORVObject&) override {
            s.Add(ORVErrorFromMessage(3110));
        }
    } defaults_;
    size_t Entries() const { return source_->ChangeLog()->Entries().size(); }
    const ORVObjectsStatus::ObjectStatus* RecordOf(ORVAlgorithm& algorithm, int id) {
        for (const auto& [pair, record] : algorithm.GetObjectsStatus().Get()) {
            const ORVObject& named = record.source.IsValid() ? record.source : record.target;
            if (named.IsValid() && named.GetData(u"Id").AsInteger() == id) {
                return &record;
            }
        }
        return nullptr;
    }
};

TEST_F(NetChange, EachEntryStatusHasItsEffect) {
    KeyMatch();
    FillCopies({2, 3});
    source_->AddChange(u"Item", 1, {}, Item(1, u"one"));
    source_->AddChange(u"Item", 2, Item(2, u"b"), Item(2, u"two"));
    source_->AddChange(u"Item", 3, Item(3, u"c"), {});
    source_->AddChange(u"Item", 3, Item(4, u"d"), {});
    source_->AddChange(u"Item", 0, Item(5, u"e"), Item(5, u"e"));
    uint32_t resume = 0;
    ORVAlgorithm algorithm(10, 10, resume);
    bool flushed = false;
    const ORVStatus result = RunNetChange(algorithm, flushed, &defaults_);
    ASSERT_FALSE(result.IsError()) << TextOf(result);
    EXPECT_EQ(CopyIds(), (std::vector<int>{2, 1}));
    EXPECT_EQ(CopyName(1), "one");
    EXPECT_EQ(CopyName(2), "two");

    const struct {
        int id;
        ORV::ActionType action;
        int32_t number;   // held by the record's status; 0: OK
        const char* targetName;
    } rows[] = {
        {1, ORV::Insert, 0, nullptr},
        {2, ORV::Update, 0, nullptr},
        {3, ORV::Delete, 0, "3"},
        {4, ORV::Delete, 3085, ""},
        {5, ORV::NoAction, 3049, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.id);
        const ORVObjectsStatus::ObjectStatus* record = RecordOf(algorithm, row.id);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->action, row.action);
        if (row.number == 0) {
            EXPECT_TRUE(record->status.IsOk()) << TextOf(record->status);
        } else {
            EXPECT_TRUE(record->status.Is(row.number)) << TextOf(record->status);
        }
        if (row.targetName) {
            EXPECT_EQ(record->targetName.AsUTF8(), row.targetName);
        }
    }
    EXPECT_TRUE(RecordOf(algorithm, 4)->status.IsWarning());
    // Nothing failed: the log is emptied and reset.
    EXPECT_EQ(Entries(), 0u);
    EXPECT_EQ(source_->Count("Reset changes"), 1u);
    EXPECT_TRUE(flushed);
}

// The usage example of ORVAlgorithm.h as it stands: no delta properties are an empty collection, so
// the change log is read all the same. A source without one still answers Fatal 3107.
TEST_F(NetChange, TheHeadersExampleRunsAsWritten) {
    FillCopies({2});
    source_->AddChange(u"Item", 1, {}, Item(1, u"one"));
    source_->AddChange(u"Item", 2, Item(2, u"b"), Item(2, u"two"));
    ORVClass* source = &Items();
    ORVClass* target = &Copies();
    Hooks scriptHooks;
    std::map<ORV::ActionType, int> actions;

    ORVMatchContainer::gMatchClass(source, target, true); // same names; the key finds the targets
    uint32_t resume = 0;                                  // kept by the host between runs of an action
    ORVAlgorithm transfer(500, 1000, resume);
    transfer.SetTargetMatchMode(ORVAlgorithm::KeyMatch);
    transfer.SetDataTransferMode(ORVAlgorithm::NetChange); // the changes the source logged
    transfer.UE().Advise(&scriptHooks);                   // ORVAlgorithmUE
    bool deltaFlushed = false;
    ORVStatus result = transfer.DataTransfer(*source, *target, nullptr, deltaFlushed);
    for (const auto& [pair, record] : transfer.GetObjectsStatus().Get()) ++actions[record.action];

    ASSERT_TRUE(result.IsOk()) << TextOf(result);
    EXPECT_EQ(actions, (std::map<ORV::ActionType, int>{{ORV::Insert, 1}, {ORV::Update, 1}}));
    EXPECT_EQ(CopyIds(), (std::vector<int>{2, 1}));
    EXPECT_EQ(CopyName(2), "two");
    EXPECT_EQ(Entries(), 0u);
    EXPECT_EQ(source_->Count("Reset changes"), 1u);
    EXPECT_TRUE(deltaFlushed);

    // Copies keeps no change log.
    const ORVStatus none = transfer.DataTransfer(*target, *target_->GetClassP(u"Other"), nullptr, deltaFlushed);
    EXPECT_TRUE(none.IsFatal() && none.Is(3107)) << TextOf(none);
    transfer.UE().UnAdvise(&scriptHooks);
}

// With every target preloaded (match mode 3), a target the run deletes is not found again: the key
// comes back as a new target.
TEST_F(NetChange, APreloadedTargetThatTheRunDeletesIsNotFoundAgain) {
    KeyMatch();
    FillCopies({2, 3});
    source_->AddChange(u"Item", 3, Item(3, u"c"), {});
    source_->AddChange(u"Item", 1, {}, Item(3, u"again"));
    source_->AddChange(u"Item", 2, Item(2, u"b"), Item(2, u"two"));
    uint32_t resume = 0;
    ORVAlgorithm algorithm(10, 10, resume);
    algorithm.SetTargetMatchMode(ORVAlgorithm::PreloadedKeyMatch);
    bool flushed = false;
    const ORVStatus result = RunNetChange(algorithm, flushed, &defaults_);
    EXPECT_FALSE(result.IsError()) << TextOf(result);
    EXPECT_EQ(CopyIds(), (std::vector<int>{2, 3}));
    EXPECT_EQ(CopyName(2), "two");
    EXPECT_EQ(CopyName(3), "again");
    int inserts = 0;
    for (const auto& [pair, record] : algorithm.GetObjectsStatus().Get()) {
        EXPECT_FALSE(record.status.IsError()) << TextOf(record.status);
        inserts += record.action == ORV::Insert ? 1 : 0;
    }
    EXPECT_EQ(inserts, 1);
}

TEST_F(NetChange, OnlyTheEntriesOfCommittedObjectsLeaveTheLog) {
    KeyMatch();
    std::vector<std::string> conditions;
    Hooks deferred;
    deferred.deferred = [&](ORVStatus&, const KXString& condition) { conditions.push_back(condition.AsUTF8()); };
    {
        // The save of item 2 fails: the entry of item 1, committed at its boundary, leaves the log.
        source_->AddChange(u"Item", 1, {}, Item(1, u"one"));
        source_->AddChange(u"Item", 1, {}, Item(2, u"two"));
        FailSaveOfCopy(2);
        uint32_t resume = 0;
        ORVAlgorithm algorithm(10, 1, resume);
        bool flushed = false;
        const ORVStatus result = RunNetChange(algorithm, flushed, &deferred);
        EXPECT_FALSE(result.IsError()) << TextOf(result);
        ASSERT_EQ(Entries(), 1u);
        EXPECT_EQ(source_->ChangeLog()->Entries()[0].current[0].AsInteger(), 2);
        EXPECT_EQ(source_->Count("Forget all changes"), 0u);
        // The failed object becomes a deferred action selected by its key.
        EXPECT_EQ(conditions, std::vector<std::string>{"Id = 2"});
        target_->ClearFailures();
    }
    {
        // A failed commit keeps every entry of its batch; they become deferred actions.
        conditions.clear();
        source_->AddChange(u"Item", 1, {}, Item(3, u"three"));
        target_->Fail(Operation::Commit, ORVErrorFromMessage(3011), 0, 1);
        uint32_t resume = 0;
        ORVAlgorithm algorithm(10, 10, resume);
        bool flushed = false;
        const ORVStatus result = RunNetChange(algorithm, flushed, &deferred);
        EXPECT_TRUE(result.IsError()) << TextOf(result);
        EXPECT_EQ(Entries(), 2u);
        EXPECT_EQ(conditions, (std::vector<std::string>{"Id = 2", "Id = 3"}));
        EXPECT_FALSE(flushed);
    }
}

TEST_F(NetChange, ManualMatchingIsToldWhichSideOfTheChangeItSees) {
    FillCopies({2});
    source_->AddChange(u"Item", 1, {}, Item(1, u"one"));
    source_->AddChange(u"Item", 2, Item(2, u"b"), Item(2, u"two"));
    class Manual : public ORVAlgorithmUE {
    public:
        void OnManualMatch(ORVStatus&, ORVAlgorithm& a, const ORVObject& source, ORVObject&) override {
            seen.push_back(std::to_string(a.GetManualMatchContext()) + " " + source.GetData(u"Name").AsString().AsUTF8());
        }
        void OnChangedObject(ORVStatus& s, ORVAlgorithm& a, ORVObject& entry, ORVObject&, ORVObject&) override {
            EXPECT_EQ(a.GetCurrentDeltaObject().GetInternalObjectP(), entry.GetInternalObjectP());
            s.Add(ORVErrorFromMessage(3110));
        }
        std::vector<std::string> seen;
    } manual;
    AutoMatch();
    uint32_t resume = 0;
    ORVAlgorithm algorithm(10, 10, resume);
    algorithm.SetTargetMatchMode(ORVAlgorithm::ManualMatch);
    bool flushed = false;
    const ORVStatus result = RunNetChange(algorithm, flushed, &manual);
    ASSERT_FALSE(result.IsError()) << TextOf(result);
    // An insert is matched by its new form; an update by its old one, then by its new one.
    EXPECT_EQ(manual.seen, (std::vector<std::string>{"2 one", "1 b", "2 two"}));
    EXPECT_EQ(algorithm.GetManualMatchContext(), 0);
}

TEST_F(NetChange, AVerboseRunNamesWhatItDeletes) {
    // What the run writes on the output, in verbose mode only.
    class Output : public ORVOutStream::Handler {
    public:
        Output() : Handler(OutStream) { AttachToStream(); }
        ~Output() override { DetachFromStream(); }
        void OnOutput(const char16_t* text) override { all += KXString(text).AsUTF8(); }
        std::string all;
    };
    KeyMatch();
    FillCopies({3, 101});
    source_->AddChange(u"Item", 3, Item(3, u"c"), {});
    for (const int32_t verbose : {0, 1}) {
        SCOPED_TRACE(verbose);
        Output output;
        ORVCurrentVerboseMode = verbose;
        uint32_t resume = 0;
        ORVAlgorithm netChange(10, 10, resume);
        bool flushed = false;
        ORVStatus result = RunNetChange(netChange, flushed, &defaults_);
        ASSERT_FALSE(result.IsError()) << TextOf(result);
        Fill(1);
        resume = 0;
        ORVAlgorithm full(10, 10, resume);
        result = RunSync(full, ORVAlgorithm::FullTransfer, ORVAlgorithm::DeleteUnreferenced);
        ORVCurrentVerboseMode = 0;
        ASSERT_FALSE(result.IsError()) << TextOf(result);
        OutStream.flush();
        EXPECT_EQ(output.all, verbose == 0 ? ""
                                           : "1 objects processed (3)\n\n"
                                             "Deleting the objects that were not referenced...\n"
                                             "Deleted: 101\n"
                                             "The objects that were not referenced have been deleted.\n");
        Items().ClearRows();
        Copies().ClearRows();
        FillCopies({3, 101});
        source_->AddChange(u"Item", 3, Item(3, u"c"), {});
    }
}

// ---- Deferred-action replay ----------------------------------------------------------------------

TEST_F(Sync, DeferredActionsAreReplayedOneConditionAtATime) {
    Fill(3);
    KeyMatch();
    FailSaveOfCopy(2);
    class Counting : public ORVAlgorithmUE {
    public:
        void OnBeginTransfer(ORVStatus&, ORVAlgorithm&) override { ++begins; }
        void OnEndTransfer(ORVStatus&, ORVAlgorithm&) override { ++ends; }
        void OnGetFilters(ORVStatus&, ORVClass&, ORVClass&, KXString&, KXString&) override { ++filters; }
        void OnGetSourceOrderBy(ORVStatus&, ORVClass&, KXString&) override { ++orders; }
        void OnAddDeferredAction(ORVStatus&, int32_t, const KXString&, const KXString&, const KXString&,
                                 const KXString&) override {
            ++deferred;
        }
        int begins = 0, ends = 0, filters = 0, orders = 0, deferred = 0;
    } counting;
    uint32_t resume = 7;
    ORVAlgorithm algorithm(10, 10, resume);
    algorithm.SetDataTransferMode(ORVAlgorithm::DeferredActions);
    algorithm.UE().Advise(&counting);
    ASSERT_TRUE(algorithm.BeginDeferredActionsTransfer(Items(), Copies()).IsOk());

    const struct {
        const char16_t* condition;
        bool ok;
        uint32_t processed;   // over the life of the algorithm
    } rows[] = {
        {u"Id = 99", true, 0},   // selects nothing: the host may drop the action
        {u"Id = 2", false, 1},   // fails again
        {u"Id = 3", true, 2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(KXString(row.condition).AsUTF8());
        bool ok = !row.ok;
        const ORVStatus result = algorithm.TransferOneDeferredAction(row.condition, ok);
        EXPECT_EQ(ok, row.ok);
        EXPECT_TRUE(row.ok ? result.IsOk() : !result.IsFatal()) << TextOf(result);
        EXPECT_EQ(algorithm.GetObjectProcessed(), row.processed);
    }
    EXPECT_EQ(CopyIds(), std::vector<int>{3});
    ASSERT_TRUE(algorithm.TerminateDeferredActionsTransfer().IsOk());
    algorithm.UE().UnAdvise(&counting);
    EXPECT_EQ(counting.begins, 1);
    EXPECT_EQ(counting.filters, 3);
    EXPECT_EQ(counting.orders, 3);
    EXPECT_EQ(counting.ends, 1);
    EXPECT_EQ(counting.deferred, 0);
    EXPECT_EQ(algorithm.GetSourceClassP(), nullptr);
    EXPECT_EQ(source_->Count("Iterate Item [Id = 2]"), 1u);
}

}  // namespace

// The records of a run spilled in many small runs: a rerun that changes some rows writes the file a
// map holding every record in memory writes, and a run whose source read fails midway leaves the file
// as it was and nothing beside it.
TEST_F(Sync, SpilledRecordsWriteTheSameFileAndAFailedRunLeavesTheOldOne) {
    Fill(200);
    KeyMatch();
    const std::string path = folder_.File("action.crc");
    const auto runWith = [&](ORVAlgorithm::DataTransferMode mode) {
        uint32_t resume = 0;
        ORVAlgorithm algorithm(10, 10, resume);
        algorithm.SetCrcRunBytes(256);  // some six records a run
        const ORVStatus result = RunSync(algorithm, mode, ORVAlgorithm::DeleteUnreferenced, path);
        return std::make_pair(result, algorithm.GetObjectProcessed());
    };
    ASSERT_TRUE(runWith(ORVAlgorithm::FullTransfer).first.IsOk());
    ASSERT_TRUE(Slurp(path) == ExpectedCrcFile(200));
    std::map<int, KXString> renamed;
    for (int id = 3; id <= 200; id += 7) {
        Items().FindRow(id)->values[1] = ORVData(u"changed");
        renamed[id] = u"changed";
    }

    const std::string before = Slurp(path);
    source_->Fail(Operation::GetNext, ORVErrorFromMessage(3011), 150, 1);
    const auto [failed, failedProcessed] = runWith(ORVAlgorithm::CrcSkip);
    source_->ClearFailures();
    EXPECT_TRUE(failed.IsError()) << TextOf(failed);
    EXPECT_GT(failedProcessed, 0u);
    EXPECT_TRUE(Slurp(path) == before);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_.Path()), {}), 2);

    const auto [result, processed] = runWith(ORVAlgorithm::CrcSkip);
    ASSERT_TRUE(result.IsOk()) << TextOf(result);
    EXPECT_EQ(processed, renamed.size());
    EXPECT_EQ(CopyIds().size(), 200u);
    EXPECT_TRUE(Slurp(path) == ExpectedCrcFile(200, renamed));
}
