// The data transfer between two connections of the memory adapter, with injected failures.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "KXStringStream.h"
#include "MemAdapter.h"
#include "ShopModel.h"
#include "TransferFixture.h"
#include "engine/ORVAlgorithm.h"
#include "engine/ORVMatch.h"
#include "status/ORVExceptions.h"

namespace {

using namespace orvmem;
using namespace transfer;
using shop::TextOf;

// With 2500 objects, a read batch of 100 and a write batch of 1000, the last 500 objects never
// fill a write batch. They must still be committed when the source ends, so the test checks the
// row count, the last row and the resume position as well as the number of commits.
TEST_F(Transfer, WritesInBatchesAndCommitsAtEachBoundary) {
    Fill(2500);
    AutoMatch();
    uint32_t resume = 0;
    // The arguments are the read batch, the write batch and the resume position. The position is
    // taken by reference: the run starts from its value and writes its progress back into it, so
    // the variable has to live as long as the algorithm uses it.
    ORVAlgorithm algorithm(100, 1000, resume);
    algorithm.SetTargetMatchMode(ORVAlgorithm::NoMatch);
    const ORVStatus result = Run(algorithm);
    ASSERT_TRUE(result.IsOk()) << TextOf(result);
    EXPECT_EQ(Copies().Rows().size(), 2500u);
    EXPECT_EQ(Copies().Rows().back().values[1].AsString().AsUTF8(), "n2500");
    // At 1000, at 2000, when the source ends, and the final commit.
    EXPECT_EQ(Commits(), 4u);
    EXPECT_EQ(resume, 2500u);
    EXPECT_EQ(algorithm.GetNbRead(), 2500u);
    EXPECT_EQ(algorithm.GetObjectProcessed(), 2500u);
    // 2500 objects at 100 a fetch make 25 fetches, so the read batch is independent of the write
    // batch of 1000.
    EXPECT_EQ(source_->Count("Fetch Item 100"), 25u);
    EXPECT_EQ(algorithm.GetObjectsStatus().Get().size(), 2500u);
    EXPECT_EQ(algorithm.GetObjectsStatus().Get().begin()->second.action, ORV::Insert);
}

// The run starts with a resume position of 5 over 10 objects. The full transfer reads all 10 but
// processes just 6 to 10, while the other two modes ignore the position and process 10. In all
// three cases the position ends at 10.
TEST_F(Transfer, OnlyAFullTransferResumes) {
    const struct {
        ORVAlgorithm::DataTransferMode mode;
        uint32_t processed;
    } rows[] = {{ORVAlgorithm::FullTransfer, 5}, {ORVAlgorithm::DeferredActions, 10}, {ORVAlgorithm::CrcSkip, 10}};
    Fill(10);
    AutoMatch();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.mode);
        // NoMatch inserts without looking for an existing target, so rows left by the previous
        // mode would add to this one's count: 5 + 10 = 15 instead of 10 in the second case.
        Copies().ClearRows();
        uint32_t resume = 5;
        ORVAlgorithm algorithm(3, 4, resume);
        EXPECT_FALSE(algorithm.CanDeleteUnref());
        algorithm.SetTargetMatchMode(ORVAlgorithm::NoMatch);
        algorithm.SetDataTransferMode(row.mode);
        const ORVStatus result = Run(algorithm);
        ASSERT_TRUE(result.IsOk()) << TextOf(result);
        EXPECT_EQ(algorithm.GetNbRead(), 10u);
        EXPECT_EQ(algorithm.GetObjectProcessed(), row.processed);
        EXPECT_EQ(Copies().Rows().size(), row.processed);
        EXPECT_EQ(resume, 10u);
    }
}

// The flush after 10000 skipped reads does not lower the counter: the objects the earlier run
// committed beyond that point stay skipped.
TEST_F(Transfer, AResumedRunSkipsEveryCommittedObjectPastTheFlushOfManyReads) {
    Fill(10005);
    AutoMatch();
    // Objects 1 to 10003 count as already committed, which leaves 10004 and 10005. If the flush at
    // 10000 reads pulled the position back to 10000, objects 10001 to 10003 would be copied again
    // and the counts below would be 5 instead of 2.
    uint32_t resume = 10003;
    ORVAlgorithm algorithm(1000, 1000, resume);
    algorithm.SetTargetMatchMode(ORVAlgorithm::NoMatch);
    const ORVStatus result = Run(algorithm);
    ASSERT_TRUE(result.IsOk()) << TextOf(result);
    EXPECT_EQ(algorithm.GetObjectProcessed(), 2u);
    EXPECT_EQ(Copies().Rows().size(), 2u);
    EXPECT_EQ(resume, 10005u);
}

// One commit covers all 100 objects and fails. The run then goes through the same objects again
// with a commit for each, so every row arrives although the returned status still carries the
// commit's error.
TEST_F(Transfer, AFailedBatchIsReplayedOneObjectAtATime) {
    Fill(100);
    AutoMatch();
    // The last two arguments are how many calls pass first and how many then fail. Here 0 and 1
    // make the very first commit fail, and the commits of the replay succeed.
    target_->Fail(Operation::Commit, ORVErrorFromMessage(3011), 0, 1);
    uint32_t resume = 0;
    ORVAlgorithm algorithm(50, 100, resume);
    algorithm.SetTargetMatchMode(ORVAlgorithm::NoMatch);
    Hooks hooks;
    std::vector<uint32_t> resumeDuringReplay;
    hooks.after = [&](ORVStatus&, ORVAlgorithm& a, ORVObject&, ORVObject&) {
        // The after hook fires again for replayed objects, and GetReplayingOneByOne tells the two
        // passes apart. Without this test the vector would also take entries from the first pass.
        if (a.GetReplayingOneByOne()) {
            resumeDuringReplay.push_back(resume);
        }
    };
    algorithm.UE().Advise(&hooks);
    const ORVStatus result = Run(algorithm);
    EXPECT_TRUE(result.Is(3011)) << TextOf(result);
    // The failed commit logs nothing: 100 single-object commits, the empty one when the source
    // ends, and the final one.
    EXPECT_EQ(Commits(), 102u);
    // The caller's resume position stays at 0 through the whole replay and moves to 100
    // afterwards. The processed count is 100 too, not 200: an object that is replayed is not
    // counted twice.
    EXPECT_EQ(resumeDuringReplay, std::vector<uint32_t>(100, 0u));
    EXPECT_EQ(resume, 100u);
    EXPECT_EQ(algorithm.GetObjectProcessed(), 100u);
    const auto& records = algorithm.GetObjectsStatus().Get();
    // One result per object, the replay's, and the marker: the results of the writes that the failed
    // commit undid are gone.
    ASSERT_EQ(records.size(), 101u);
    // The marker belongs to no object, so it is stored under a pair of null pointers. Code that
    // walks the results must expect this entry and must not read a source object from it.
    const auto marker = records.find({nullptr, nullptr});
    ASSERT_NE(marker, records.end());
    EXPECT_TRUE(marker->second.status.IsWarning() && marker->second.status.Is(3120));
    EXPECT_EQ(marker->second.action, ORV::NoAction);
    // None is marked lost.
    for (const auto& [pair, record] : records) {
        EXPECT_FALSE(record.status.Is(3092));
    }
    algorithm.UE().UnAdvise(&hooks);
}

// Two runs share one algorithm and one set of hooks. The first changes the batch size, the filter
// and the fate of single objects, and the second stops the transfer halfway.
TEST_F(Transfer, HooksSteerTheObjects) {
    Fill(4);
    AutoMatch();
    uint32_t resume = 0;
    ORVAlgorithm algorithm(10, 10, resume);
    algorithm.SetTargetMatchMode(ORVAlgorithm::NoMatch);
    Hooks hooks;
    bool resized = false;
    // The write batch size can be changed from the begin hook, where the call returns true. The
    // same call made before the run returns false, and its 7 is not taken: the size ends up as 2.
    hooks.begin = [&](ORVStatus&, ORVAlgorithm& a) { resized = a.SetWriteBatchSize(2); };
    // The filter text holds nothing but blanks and line ends. It must lead to one unfiltered pass
    // over the source, neither to no pass at all nor to one pass per line.
    hooks.filters = [](ORVStatus&, KXString& source, KXString&) { source = u" \r\n\t\n"; };
    hooks.before = [](ORVStatus& s, ORVAlgorithm&, ORVObject& source, ORVObject&) {
        // Of the ids 1 to 4, objects 2 and 4 get 3088, which tells the run that the hook has dealt
        // with them. That leaves two saves and two rows, but still four after calls and an overall
        // status without error.
        if (source.GetData(u"Id").AsInteger() % 2 == 0) {
            s.Add(ORVErrorFromMessage(3088));
        }
    };
    algorithm.UE().Advise(&hooks);
    EXPECT_FALSE(algorithm.SetWriteBatchSize(7));
    const ORVStatus result = Run(algorithm);
    ASSERT_TRUE(result.IsOk()) << TextOf(result);
    EXPECT_TRUE(resized);
    EXPECT_EQ(algorithm.GetWriteBatchSize(), 2u);
    // One pass with an empty condition.
    EXPECT_EQ(source_->Count("Iterate Item [] 10"), 1u);
    EXPECT_EQ(source_->Count("Iterate"), 1u);
    // Even objects were taken care of by the hook: neither copied nor saved, the after hook fired.
    EXPECT_EQ(hooks.afterCalls, 4);
    EXPECT_EQ(target_->Count("Save Copy"), 2u);
    EXPECT_EQ(Copies().Rows().size(), 2u);

    // 3050 left after the second object stops the transfer before the third.
    Copies().ClearRows();
    // The algorithm is still bound to this variable, which the first run moved to the end of the
    // source. Without the reset the second run would skip the objects as already transferred.
    resume = 0;
    hooks.before = nullptr;
    hooks.afterCalls = 0;
    hooks.after = [&](ORVStatus& s, ORVAlgorithm&, ORVObject&, ORVObject&) {
        // The counter already includes the present call, so the comparison holds at the second
        // object.
        if (hooks.afterCalls == 2) {
            s.Add(ORVErrorFromMessage(3050));
        }
    };
    const ORVStatus stopped = Run(algorithm);
    EXPECT_TRUE(stopped.IsError() && stopped.Is(3050)) << TextOf(stopped);
    EXPECT_EQ(hooks.afterCalls, 2);
    // The read count covers objects the run has taken up, not objects fetched: it is 2 although
    // the read batch of 10 is larger than the whole source.
    EXPECT_EQ(algorithm.GetNbRead(), 2u);
    algorithm.UE().UnAdvise(&hooks);
}

TEST_F(Transfer, DroppedFailedAndManuallyMatchedObjects) {
    Fill(3);
    AutoMatch();
    uint32_t resume = 0;
    ORVAlgorithm algorithm(10, 10, resume);
    algorithm.SetTargetMatchMode(ORVAlgorithm::NoMatch);
    Hooks hooks;
    // Object 1 is dropped (no failure, nothing saved), object 3 fails.
    hooks.before = [](ORVStatus& s, ORVAlgorithm&, ORVObject& source, ORVObject&) {
        const int64_t id = source.GetData(u"Id").AsInteger();
        // Object 1 gets 3106 and ends with a clean result, object 3 gets 3049 and keeps it as its
        // own error, and object 2 is saved normally. Neither number makes the run itself fail.
        if (id != 2) {
            s.Add(ORVErrorFromMessage(id == 1 ? 3106 : 3049));
        }
    };
    algorithm.UE().Advise(&hooks);
    ASSERT_TRUE(Run(algorithm).IsOk());
    // The results are keyed by pairs of objects, so their order says nothing about the ids.
    // Sorting them by source id lets the test address them, and the size of 3 shows that the
    // dropped object has a result too.
    std::map<int64_t, ORVStatus> byId;
    for (const auto& [pair, record] : algorithm.GetObjectsStatus().Get()) {
        byId[record.source.GetData(u"Id").AsInteger()] = record.status;
    }
    ASSERT_EQ(byId.size(), 3u);
    EXPECT_TRUE(byId[1].IsOk()) << TextOf(byId[1]);
    EXPECT_TRUE(byId[3].Is(3049));
    EXPECT_EQ(target_->Count("Save Copy"), 1u);

    // Mode 1: the hook hands over the target, which is updated.
    class Manual : public ORVAlgorithmUE {
    public:
        explicit Manual(MemClass& copies) : copies_(copies) {}
        void OnManualMatch(ORVStatus&, ORVAlgorithm& a, const ORVObject& source, ORVObject& target) override {
            EXPECT_EQ(a.GetManualMatchContext(), 0);
            // Rows 2 and 3 exist in the target by the time this hook is used, row 1 does not. For
            // id 1 the look-up finds no row, and the run inserts a new one.
            target = copies_.GetObject(0, source.GetData(u"Id"));
        }
        MemClass& copies_;
    } manual(Copies());
    algorithm.UE().UnAdvise(&hooks);
    algorithm.UE().Advise(&manual);
    algorithm.SetTargetMatchMode(ORVAlgorithm::ManualMatch);
    algorithm.GetObjectsStatus().Clear();
    Copies().ClearRows();
    Copies().Insert({ORVData(2), ORVData(u"old")});
    Copies().Insert({ORVData(3), ORVData(u"old")});
    resume = 0;
    ASSERT_TRUE(Run(algorithm).IsOk());
    std::vector<std::string> names;
    for (const MemRow& row : Copies().Rows()) {
        names.push_back(row.values[1].AsString().AsUTF8());
    }
    // Updated rows keep their place and the new one is appended, so n1 comes last although it is
    // the first object read. The "old" names are gone, which shows that the targets handed over
    // were really written.
    EXPECT_EQ(names, (std::vector<std::string>{"n2", "n3", "n1"}));
    std::vector<ORV::ActionType> actions;
    for (const auto& [pair, record] : algorithm.GetObjectsStatus().Get()) {
        actions.push_back(record.action);
    }
    EXPECT_EQ(std::count(actions.begin(), actions.end(), ORV::Update), 2);
    algorithm.UE().UnAdvise(&manual);
}

// The saves of ids 3 and 6 fail. The other four rows are committed, the overall status stays OK
// and the position still reaches 6, so a failed save shows up solely in its object's result.
TEST_F(Transfer, AFailedSaveFailsOnlyItsObject) {
    Fill(6);
    KeyMatch();
    target_->FailSaveOf([](const MemObject& object) { return object.vGetData(0, 0, 0).AsInteger() % 3 == 0; },
                        ORVErrorFromMessage(3011));
    uint32_t resume = 0;
    ORVAlgorithm algorithm(10, 4, resume);
    const ORVStatus result = Run(algorithm);
    EXPECT_TRUE(result.IsOk()) << TextOf(result);
    EXPECT_EQ(Copies().Rows().size(), 4u);
    for (const auto& [pair, record] : algorithm.GetObjectsStatus().Get()) {
        const int64_t id = record.source.GetData(u"Id").AsInteger();
        EXPECT_EQ(record.status.Is(3011), id % 3 == 0) << id;
        // The action tells what was attempted, not what succeeded: the two failed objects are
        // recorded as inserts as well.
        EXPECT_EQ(record.action, ORV::Insert);
    }
    EXPECT_EQ(resume, 6u);
}

// No match mode is set for the first run, so it uses the default look-up by key. Finding no
// targets it inserts 30 rows; the later runs must find these rows by key and add none.
TEST_F(Transfer, KeyMatchingUpdatesWhatAnEarlierRunInserted) {
    Fill(30);
    KeyMatch();
    uint32_t resume = 0;
    ORVAlgorithm first(7, 10, resume);
    ORVStatus result = Run(first);
    ASSERT_TRUE(result.IsOk()) << TextOf(result);
    ASSERT_EQ(Copies().Rows().size(), 30u);
    EXPECT_EQ(Copies().Rows()[4].values[0].AsInteger(), 5);
    EXPECT_EQ(Copies().Rows()[4].values[1].AsString().AsUTF8(), "n5");

    // The source row changes after the first run, and its new name has to arrive in the target row
    // with the same key. A run that failed to find the target would show up as a 31st row.
    Items().FindRow(5)->values[1] = ORVData(u"changed");
    for (const ORVAlgorithm::TargetMatchMode mode : {ORVAlgorithm::KeyMatch, ORVAlgorithm::PreloadedKeyMatch}) {
        SCOPED_TRACE(mode);
        resume = 0;
        ORVAlgorithm again(7, 10, resume);
        again.SetTargetMatchMode(mode);
        result = Run(again);
        ASSERT_TRUE(result.IsOk()) << TextOf(result);
        EXPECT_EQ(Copies().Rows().size(), 30u);
        EXPECT_EQ(Copies().FindRow(5)->values[1].AsString().AsUTF8(), "changed");
        for (const auto& [pair, record] : again.GetObjectsStatus().Get()) {
            EXPECT_EQ(record.action, ORV::Update);
        }
    }
}

// Thousands of targets read first or saved by the run itself: each source key finds its own target,
// a key that comes twice finds the target the run inserted for its first row.
TEST_F(Transfer, TargetsReadFirstAnswerEveryKeyOfALargeRun) {
    constexpr int kRows = 3000;
    Fill(kRows);
    // Row 2500's key, read before row 2500 and before the index of the run's own targets grows.
    Items().FindRow(1000)->values[0] = ORVData(2500);
    KeyMatch();
    for (const ORV::ActionType expected : {ORV::Insert, ORV::Update}) {
        SCOPED_TRACE(expected);
        uint32_t resume = 0;
        ORVAlgorithm algorithm(100, 1000, resume);
        algorithm.SetTargetMatchMode(ORVAlgorithm::PreloadedKeyMatch);
        const ORVStatus result = Run(algorithm);
        ASSERT_TRUE(result.IsOk()) << TextOf(result);
        ASSERT_EQ(Copies().Rows().size(), static_cast<size_t>(kRows - 1));
        // The array is indexed by the numeric value of the action, so it relies on these values
        // staying below 4. An added action with a higher value needs a larger array.
        int actions[4] = {0, 0, 0, 0};
        for (const auto& [pair, record] : algorithm.GetObjectsStatus().Get()) {
            ++actions[record.action];
        }
        EXPECT_EQ(actions[ORV::Insert], expected == ORV::Insert ? kRows - 1 : 0);
        EXPECT_EQ(actions[ORV::Update], expected == ORV::Insert ? 1 : kRows);
        // The sample takes both ends, the neighbours of the vanished key 1000 and the doubled key
        // 2500. Row 2500 must read n2500: the first source row with that key wrote n1000, and the
        // later one replaced it.
        for (const int id : {1, 999, 1001, 2048, 2500, kRows}) {
            const auto& rows = Copies().Rows();
            const auto row = std::find_if(rows.begin(), rows.end(),
                                          [&](const MemRow& r) { return r.values[0].AsInteger() == id; });
            ASSERT_NE(row, rows.end()) << id;
            EXPECT_EQ(row->values[1].AsString().AsUTF8(), "n" + std::to_string(id)) << id;
        }
    }
}

// Text keys equal but for case or blanks are told apart as the target's own look-up tells them (here
// exactly): each finds the target of its own text, the first run's second "ab" the one it inserted.
TEST_F(Transfer, TextKeysAlikeButForCaseOrBlanksFindTheirOwnTargets) {
    // The ids follow the order of the list, 1 to 9. Only "ab" occurs twice, as 1 and 8, so nine
    // source rows lead to eight targets, and the row for "ab" ends with id 8.
    const char16_t* const names[] = {u"ab", u"AB", u"a b", u"ab ", u"Ab", u"", u" ", u"ab", u"x"};
    int id = 0;
    for (const char16_t* name : names) {
        Items().Insert({ORVData(++id), ORVData(name)});
    }
    // A second connection on the same adapter provides a target class whose primary key is the
    // text itself. The fixture's own target is not used here.
    KXSmartPtr<MemConnection> named(new MemConnection(
        *adapter_, u"Named", {{u"ByName", {{u"Id", ORV::Integer}, {u"Name", ORV::String, 40}}, {{u"PK", {u"Name"}}}}}));
    auto& byName = static_cast<MemClass&>(*named->GetClassP(u"ByName"));
    class NameCouple : public ORVMatchContainerUE {
        void OnBeforeCreateMatch(ORVStatus& status, ORVMatchBuilder& builder) override {
            // The path PK.Name feeds the source name into the target's key, which is what the
            // look-up goes by. The id is copied as a plain value, so it shows which source row
            // wrote a target last.
            status.Add(builder.Match(u"Name", u"PK.Name", ORVMatch::Matched, 3, ORVMatch::Sync));
            status.Add(builder.Match(u"Id", u"Id", ORVMatch::Matched, 3, ORVMatch::Sync));
        }
    } couple;
    // The hook acts while a match is being created, so it has to be registered before gMatchClass.
    // The registration is static, and taking it back at once keeps the hook away from matches
    // created later.
    ORVMatchContainer::UE().Advise(&couple);
    ORVMatchContainer::gMatchClass(&Items(), &byName, false);
    ORVMatchContainer::UE().UnAdvise(&couple);
    for (const ORVAlgorithm::TargetMatchMode mode : {ORVAlgorithm::KeyMatch, ORVAlgorithm::PreloadedKeyMatch}) {
        for (const bool again : {false, true}) {
            SCOPED_TRACE(std::to_string(mode) + (again ? " again" : " first"));
            // Rows are cleared just before the first pass of each mode. The second pass runs
            // against the eight rows left by the first and must update them: 9 updates and no
            // insert, against 8 inserts and 1 update before.
            if (!again) {
                byName.ClearRows();
            }
            uint32_t resume = 0;
            ORVAlgorithm algorithm(3, 4, resume);
            algorithm.SetTargetMatchMode(mode);
            bool flushed = false;
            // The transfer is called directly because the target is byName, which the fixture's
            // Run has no parameter for.
            const ORVStatus result = algorithm.DataTransfer(Items(), byName, nullptr, flushed);
            ASSERT_TRUE(result.IsOk()) << TextOf(result);
            int actions[4] = {0, 0, 0, 0};
            for (const auto& [pair, record] : algorithm.GetObjectsStatus().Get()) {
                ++actions[record.action];
            }
            EXPECT_EQ(actions[ORV::Insert], again ? 0 : 8);
            EXPECT_EQ(actions[ORV::Update], again ? 9 : 1);
            std::vector<std::pair<std::string, int>> rows;
            for (const MemRow& row : byName.Rows()) {
                rows.emplace_back(row.values[1].AsString().AsUTF8(), row.values[0].AsInteger());
            }
            // Sorting by name makes the comparison independent of the order in which the rows were
            // inserted.
            std::sort(rows.begin(), rows.end());
            const std::vector<std::pair<std::string, int>> expected{{"", 6}, {" ", 7}, {"AB", 2}, {"Ab", 5},
                                                                    {"a b", 3}, {"ab", 8}, {"ab ", 4}, {"x", 9}};
            EXPECT_EQ(rows, expected);
        }
    }
    // The match lives in a static container and refers to both classes, so it is removed before
    // the connection drops the target class.
    ORVMatchContainer::gUnmatchClass(&Items(), &byName);
    named->DropClasses();
}

// An automatic match feeds the key from the same-named attribute: the targets are found by it. A
// host's copy that built the match first (CopyFrom without one) changes nothing.
TEST_F(Transfer, AnAutomaticMatchFindsTheTargetsByTheSameNamedKey) {
    Fill(5);
    // The probe is never saved. Its copy makes the container build the automatic match, and the
    // target class stays empty, so the first run can still insert five rows.
    ORVObject probe = Copies().NewObject();
    ASSERT_TRUE(probe.CopyFrom(Items().GetObject(0, ORVData(1)), false, nullptr).IsOk());
    EXPECT_EQ(TextOf(probe), "1,n1");  // a new target takes its key
    const ORVMatch* match = ORVMatchContainer::gFindMatch(&Items(), &Copies());
    ASSERT_NE(match, nullptr);
    EXPECT_EQ(match->GetKeyIndex(), 0);
    for (const int run : {1, 2}) {
        SCOPED_TRACE(run);
        if (run == 2) {
            ORVObject third = Items().GetObject(0, ORVData(3));
            // The source name changes between the two runs, so the second one has something to
            // carry over. The third target row must end as "three" without a sixth row being
            // added.
            ASSERT_TRUE(third.SetData(u"Name", ORVData(u"three")).IsOk());
            ASSERT_TRUE(third.Save().IsOk());
        }
        uint32_t resume = 0;
        ORVAlgorithm algorithm(10, 10, resume);
        const ORVStatus result = Run(algorithm);
        ASSERT_TRUE(result.IsOk()) << TextOf(result);
        std::map<ORV::ActionType, int> actions;
        for (const auto& [pair, record] : algorithm.GetObjectsStatus().Get()) {
            ++actions[record.action];
        }
        // The whole map is compared, so the test fails if even one object ended with another
        // action.
        EXPECT_EQ(actions, (std::map<ORV::ActionType, int>{{run == 1 ? ORV::Insert : ORV::Update, 5}}));
    }
    EXPECT_EQ(Copies().Rows().size(), 5u);
    EXPECT_EQ(Copies().Rows()[2].values[1].AsString().AsUTF8(), "three");
}

// Each setting must end the run with a fatal status before the source is iterated, so neither a
// read nor a write has happened when the caller learns of the mistake.
TEST_F(Transfer, BadSettingsAreRefusedBeforeAnythingIsRead) {
    Fill(3);
    // Copies the name only: no key to find the targets by.
    KXSmartPtr<ORVMatch> nameOnly(new ORVMatch(Items(), Copies()));
    nameOnly->AddInfo({ORVMatch::Matched, 3, ORVMatch::Sync, Items().GetAttributeExt(u"Name"),
                       Copies().GetAttributeExt(u"Name")});
    ORVMatchContainer::gAddMatch(*nameOnly);
    struct Row {
        std::function<void(ORVAlgorithm&)> set;
        int32_t number;
    };
    // The last two rows switch to NoMatch first. That mode needs no key, so the missing key does
    // not end the run with 3060 before the delete mode is judged.
    const Row rows[] = {
        {[](ORVAlgorithm&) {}, 3060},   // match mode 2 (the default) without a key
        {[](ORVAlgorithm& a) { a.SetTargetMatchMode(ORVAlgorithm::PreloadedKeyMatch); }, 3060},
        {[](ORVAlgorithm& a) { a.SetTargetMatchMode(ORVAlgorithm::NoMatch), a.SetDeleteMode(ORVAlgorithm::DeleteMode(3)); }, 3097},
        {[](ORVAlgorithm& a) { a.SetTargetMatchMode(ORVAlgorithm::NoMatch), a.SetDeleteMode(ORVAlgorithm::DeleteMode(9)); }, 3102},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.number);
        // The log is shared by the rows of the table, so it is emptied to make the count of
        // iterations below belong to this run.
        source_->ClearLog();
        uint32_t resume = 0;
        ORVAlgorithm algorithm(10, 10, resume);
        row.set(algorithm);
        const ORVStatus result = Run(algorithm);
        EXPECT_TRUE(result.IsFatal() && result.Is(row.number)) << TextOf(result);
        EXPECT_EQ(source_->Count("Iterate"), 0u);
        EXPECT_TRUE(Copies().Rows().empty());
    }
    // A pending accumulated error: nothing starts.
    ORVAdapter::gAddError(3011);
    uint32_t resume = 0;
    ORVAlgorithm algorithm(10, 10, resume);
    const ORVStatus pending = Run(algorithm);
    EXPECT_TRUE(pending.Is(3098) && pending.Is(3011)) << TextOf(pending);
    // The pending error has moved into the returned status next to 3098 and is no longer
    // accumulated, so it cannot block a later transfer a second time.
    EXPECT_TRUE(ORVAdapter::gGetError(false).IsOk());
}

TEST_F(Transfer, StopsAndLostWritesAreNeverReportedAsSuccess) {
    Fill(10);
    KeyMatch();
    {
        // The look-up of the first target fails.
        target_->Fail(Operation::OpenIterator, ORVErrorFromMessage(3011), 0, 1);
        uint32_t resume = 0;
        ORVAlgorithm algorithm(10, 5, resume);
        const ORVStatus result = Run(algorithm);
        // A failed look-up leaves open whether the target exists, and here it ends the whole run:
        // 3050 is added to the cause, and the count stays at one read. A failed save, in contrast,
        // costs just its own object.
        EXPECT_TRUE(result.IsFatal() && result.Is(3050) && result.Is(3011)) << TextOf(result);
        EXPECT_EQ(algorithm.GetNbRead(), 1u);
        ASSERT_EQ(algorithm.GetObjectsStatus().Get().size(), 1u);
        EXPECT_TRUE(algorithm.GetObjectsStatus().Get().begin()->second.status.Is(3011));
        target_->ClearFailures();
    }
    {
        // With an order-by a failed commit is not replayed; without a change log its writes are lost.
        target_->Fail(Operation::Commit, ORVErrorFromMessage(3011), 0, 1);
        uint32_t resume = 0;
        ORVAlgorithm algorithm(10, 5, resume);
        algorithm.SetTargetMatchMode(ORVAlgorithm::NoMatch);
        Hooks hooks;
        hooks.orderBy = [](ORVStatus&, KXString& order) { order = u"Id"; };
        algorithm.UE().Advise(&hooks);
        Copies().ClearRows();
        const ORVStatus result = Run(algorithm);
        EXPECT_TRUE(result.IsError()) << TextOf(result);
        int lost = 0;
        for (const auto& [pair, record] : algorithm.GetObjectsStatus().Get()) {
            const int id = static_cast<int>(record.source.GetData(u"Id").AsInteger());
            // The write batch is 5, so the failed first commit held ids 1 to 5, and these get
            // 3092. Ids 6 to 10 went with a later commit that succeeded. The position still moves
            // to 10, past the lost objects.
            EXPECT_EQ(record.status.Is(3092), id <= 5) << id;
            lost += record.status.Is(3092) ? 1 : 0;
        }
        EXPECT_EQ(lost, 5);
        EXPECT_EQ(resume, 10u);
        algorithm.UE().UnAdvise(&hooks);
    }
}

// A host that reads the results at each transaction end and lets go of them, as a job log does.
class ResultsAtEachEnd : public ORVConnectionUE {
public:
    explicit ResultsAtEachEnd(ORVAlgorithm& algorithm) : algorithm_(algorithm) {}
    // The results are cleared after being read, so the next call sees just what was added since.
    // An object is listed once, with the state it had at the end of its own transaction; a
    // correction made later would not reach this list.
    void OnAfterEndTransaction(ORVStatus&, ORVTransaction*, bool) override {
        for (const auto& [pair, record] : algorithm_.GetObjectsStatus().Get()) {
            // 3092 is tested first, so a lost write is listed as lost and not as some other error.
            const std::string state = record.status.Is(3092) ? "lost" : record.status.IsOk() ? "ok" : "error";
            seen.push_back(std::to_string(record.source.GetData(u"Id").AsInteger()) + ":" + state);
        }
        algorithm_.GetObjectsStatus().Clear();
    }
    std::vector<std::string> seen;

private:
    ORVAlgorithm& algorithm_;
};

// The result of a write must be marked lost before the transaction-end hook runs, because this
// host clears the results there. The expected list is the same whether or not the adapter commits
// when there are errors.
TEST_F(Transfer, AHostReadingTheResultsAtTheCommitSeesALostWriteAsLost) {
    Fill(5);
    AutoMatch();
    for (const bool commitOnErrors : {true, false}) {
        SCOPED_TRACE(commitOnErrors);
        adapter_->commitOnErrors = commitOnErrors;
        Copies().ClearRows();
        // One object a batch: the third object's commit fails, and nothing replays it.
        target_->Fail(Operation::Commit, ORVErrorFromMessage(3011), 2, 1);
        uint32_t resume = 0;
        ORVAlgorithm algorithm(10, 1, resume);
        algorithm.SetTargetMatchMode(ORVAlgorithm::NoMatch);
        ResultsAtEachEnd host(algorithm);
        target_->UE().Advise(&host);
        const ORVStatus result = Run(algorithm);
        // The host belongs to this pass of the loop while the connection lives on, so it is taken
        // off before it goes out of scope.
        target_->UE().UnAdvise(&host);
        target_->ClearFailures();
        EXPECT_TRUE(result.Is(3011)) << TextOf(result);
        EXPECT_EQ(host.seen, (std::vector<std::string>{"1:ok", "2:ok", "3:lost", "4:ok", "5:ok"}));
    }
}

TEST_F(Transfer, ReadsThatProcessNothingCostNoCommitEach) {
    Fill(20);
    AutoMatch();
    // After the fifth object, ten reads fail one by one.
    source_->Fail(Operation::GetNext, ORVErrorFromMessage(3049), 5, 10);
    uint32_t resume = 0;
    ORVAlgorithm algorithm(100, 5, resume);
    algorithm.SetTargetMatchMode(ORVAlgorithm::NoMatch);
    const ORVStatus result = Run(algorithm);
    EXPECT_TRUE(result.Is(3049)) << TextOf(result);
    EXPECT_EQ(Copies().Rows().size(), 20u);
    // At 5, 10, 15 and 20 processed, when the source ends, and the final commit.
    EXPECT_EQ(Commits(), 6u);
}

TEST_F(Transfer, AnUnknownTargetClassStopsTheTransfer) {
    Fill(2);
    AutoMatch();
    uint32_t resume = 0;
    ORVAlgorithm algorithm(10, 10, resume);
    algorithm.SetTargetMatchMode(ORVAlgorithm::NoMatch);
    Hooks hooks;
    // The hook replaces the name of the target class by one the target does not know. The run ends
    // with a fatal 3005 and must not fall back to the class it was given.
    hooks.targetClass = [](ORVStatus&, KXString& name) { name = u"Nothing"; };
    algorithm.UE().Advise(&hooks);
    const ORVStatus result = Run(algorithm);
    EXPECT_TRUE(result.IsFatal() && result.Is(3005)) << TextOf(result);
    EXPECT_TRUE(Copies().Rows().empty());
    algorithm.UE().UnAdvise(&hooks);
}

TEST_F(Transfer, ExceptionsBecomeTheStatusExceptACommunicationFailure) {
    Fill(3);
    AutoMatch();
    uint32_t resume = 0;
    ORVAlgorithm algorithm(10, 10, resume);
    algorithm.SetTargetMatchMode(ORVAlgorithm::NoMatch);
    class Ending : public ORVAlgorithmUE {
    public:
        // Counts the end calls, to show that the end hook runs once per transfer even when an
        // exception cuts the transfer short.
        void OnEndTransfer(ORVStatus&, ORVAlgorithm&) override { ++ends; }
        int ends = 0;
    } ending;
    Hooks hooks;
    hooks.before = [](ORVStatus&, ORVAlgorithm&, ORVObject&, ORVObject&) { throw std::runtime_error("broken hook"); };
    algorithm.UE().Advise(&hooks);
    algorithm.UE().Advise(&ending);
    const ORVStatus thrown = Run(algorithm);
    EXPECT_TRUE(thrown.IsFatal() && thrown.Is(3091)) << TextOf(thrown);
    // The text of the caught exception is kept in the status under the context name Detail, so the
    // caller can still see the cause behind the general number 3091.
    EXPECT_EQ(thrown.GetContext(u"Detail").AsString().AsUTF8(), "broken hook");
    EXPECT_EQ(ending.ends, 1);

    // A lost connection, recorded by the first object, ends the transfer before the next read.
    hooks.before = [&](ORVStatus&, ORVAlgorithm&, ORVObject&, ORVObject&) {
        // The exception is constructed but not thrown. Constructing it records the failure
        // globally, and the run finds that record before its next read, so one object counts as
        // read.
        ORVCommFailureException(adapter_.GetPtr(), target_.GetPtr(), ORVErrorFromMessage(3011));
    };
    resume = 0;
    EXPECT_THROW(Run(algorithm), ORVCommFailureException);
    // The record is global and outlives the run. Left in place, it would also end transfers that
    // have nothing to do with this one.
    ORVCommFailureException::ClearGlbCommFailureException();
    EXPECT_EQ(ending.ends, 2);
    EXPECT_EQ(algorithm.GetNbRead(), 1u);
    // The run lets go of its source class even when it is left by an exception, so no pointer from
    // the aborted transfer remains.
    EXPECT_EQ(algorithm.GetSourceClassP(), nullptr);
    algorithm.UE().UnAdvise(&hooks);
    algorithm.UE().UnAdvise(&ending);
}

// Text without any condition gives one empty filter, not an empty list. In the last row the blank
// line between the conditions yields no filter, the ends are trimmed, and the blank inside 'x y'
// stays.
TEST(SplitFilterText, CutsAtLineEndsAndTrims) {
    const struct {
        const char16_t* text;
        std::vector<std::string> filters;
    } rows[] = {
        {u"", {""}},
        {u" \r\n\t\n", {""}},
        {u"a = 1", {"a = 1"}},
        {u" a = 1 \r\n\r\n\tb = 'x y'\t\n", {"a = 1", "b = 'x y'"}},
    };
    for (const auto& row : rows) {
        std::vector<KXString> filters;
        SplitFilterText(row.text, filters);
        std::vector<std::string> texts;
        for (const KXString& filter : filters) {
            texts.push_back(filter.AsUTF8());
        }
        EXPECT_EQ(texts, row.filters);
    }
}

}  // namespace
