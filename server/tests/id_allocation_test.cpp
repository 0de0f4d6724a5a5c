// Ids of the run log's rows in blocks from ORV_SEQUENCE: block sizes, a key without a row, the ids of
// a script import, a group's blocks reserved at once, processes reserving at once, and the end of a
// process that cannot number its rows.
#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ChildScenario.h"
#include "RepositoryFixture.h"
#include "ServerConfig/ORVIdAllocation.h"
#include "output/ORVOutStream.h"

namespace {

// Gives the id functions what they ask of a log object: the connection through which ORV_SEQUENCE
// is read and raised, with no server main behind it. It keeps only a reference, so the connection
// must outlive it.
class Receiver : public ORVLogObject {
public:
    explicit Receiver(ORVConnection& connection) : connection_(connection) {}
    ORVConnection* GetConnection() const override { return &connection_; }
    ORVServerMain* GetMain() const override { return nullptr; }

private:
    ORVConnection& connection_;
};

class IdAllocation : public servertest::RepositoryTest {
protected:
    void SetUp() override {
        RepositoryTest::SetUp();
        // Reserved ids live in the process, not in the fixture, so a block left by an earlier test
        // would be used up first and the seeded CURVAL ignored.
        ForgetReservedIds();
        repository->Execute(u"delete from ORV_SEQUENCE");
    }
    void TearDown() override {
        // Drops what this test reserved, so that no later test in the process draws ids that
        // belong to this repository.
        ForgetReservedIds();
        RepositoryTest::TearDown();
    }
    // CURVAL is the last id already taken, so the first id handed out is curval + 1. This is a
    // plain insert: a key that already has a row must be deleted first.
    void Seed(const std::u16string& key, int curval) {
        repository->Execute(u"insert into ORV_SEQUENCE (TABLENAME, CURVAL) values ('" + key + u"', " +
                            orvado::FromUtf8(std::to_string(curval)) + u")");
    }
    // Answers the value as text, and "none" when the key has no row.
    std::string Curval(const std::u16string& key) {
        return repository->Scalar(u"select CURVAL from ORV_SEQUENCE where TABLENAME = '" + key + u"'");
    }
};

// Prints 2,000 transaction ids drawn in groups of these sizes, each group's blocks reserved at once
// (none: one id at a time, a block when the last one is used up).
int PrintTransactionIds(const std::vector<int>& groups) {
    KXSmartPtr<ORVConnection> connection = servertest::ChildRepository();
    const Receiver receiver(*connection);
    std::ostringstream ids;
    int drawn = 0;
    for (const int group : groups) {
        // Only the ids missing from the reserve are taken, in whole blocks of 100. After a group
        // of 1 there are 99 left, so a group of 250 lacks 151 and takes two blocks, which leaves
        // 49.
        ReserveTransactionIds(receiver, group);
        for (int i = 0; i < group; ++i, ++drawn) {
            ids << NextTransactionId(receiver) << '\n';
        }
    }
    // Fills up to 2,000 what the groups did not draw; without groups, every id is drawn here.
    for (; drawn < 2000; ++drawn) {
        ids << NextTransactionId(receiver) << '\n';
    }
    connection->Close();
    // Printed in one go, one id per line and nothing else, because IdsOfProcesses reads numbers
    // until the first thing that is not one.
    std::fputs(ids.str().c_str(), stdout);
    return 0;
}

ORV_CHILD_SCENARIO(reserve_transaction_ids) {
    return PrintTransactionIds({});
}

ORV_CHILD_SCENARIO(reserve_transaction_ids_in_groups) {
    // The sizes add up to 2,000, so the loop for single ids has nothing left to draw. They take 1,
    // 2, 0, 8, 1 and 8 blocks, together the 20 that 2,000 ids fill exactly.
    return PrintTransactionIds({1, 250, 37, 730, 99, 883});
}

ORV_CHILD_SCENARIO(next_job_id) {
    StdConsole.Open();
    KXSmartPtr<ORVConnection> connection = servertest::ChildRepository();
    const Receiver receiver(*connection);
    // "id=" is printed only after NextJobId has returned, so its absence from the output shows
    // that the process ended inside the call.
    std::printf("id=%d\n", NextJobId(receiver));
    connection->Close();
    return 0;
}

TEST_P(IdAllocation, BlocksOfEachTable) {
    Seed(u"ORV_TRANSACTION", 41);
    Seed(u"ORV_JOB", 7);
    const Receiver receiver(repository->Connection());

    EXPECT_EQ(NextTransactionId(receiver), 42);
    // The first draw raises CURVAL by a whole block, 41 + 100, before the other 99 ids are used.
    EXPECT_EQ(Curval(u"ORV_TRANSACTION"), "141");
    for (int expected = 43; expected <= 141; ++expected) {
        ASSERT_EQ(NextTransactionId(receiver), expected);
    }
    EXPECT_EQ(Curval(u"ORV_TRANSACTION"), "141") << "the first block serves 100 rows";
    EXPECT_EQ(NextTransactionId(receiver), 142);
    EXPECT_EQ(Curval(u"ORV_TRANSACTION"), "241");

    EXPECT_EQ(NextJobId(receiver), 8);
    EXPECT_EQ(NextJobId(receiver), 9);
    EXPECT_EQ(Curval(u"ORV_JOB"), "9") << "jobs come one at a time";

    EXPECT_EQ(Curval(u"ORV_JOBACTION"), "none");
    EXPECT_EQ(NextJobActionId(receiver), 1) << "a key without a row starts at 0";
    EXPECT_EQ(Curval(u"ORV_JOBACTION"), "5");
    // Blocks here hold five ids: 2 to 5 come from the first one, and 6 takes the second, which
    // raises CURVAL from 5 to 10.
    for (int expected = 2; expected <= 6; ++expected) {
        EXPECT_EQ(NextJobActionId(receiver), expected);
    }
    EXPECT_EQ(Curval(u"ORV_JOBACTION"), "10");
}

TEST_P(IdAllocation, ScriptImportReservesItsCount) {
    Seed(u"ORV_SCRIPT", 33);
    ServerCfg::Cfg::ReserveId none(&repository->Connection(), 0);
    EXPECT_EQ(Curval(u"ORV_SCRIPT"), "33") << "no ids, no reservation";

    ServerCfg::Cfg::ReserveId scripts(&repository->Connection(), 3);
    EXPECT_EQ(scripts.Next(), 34);
    EXPECT_EQ(scripts.Next(), 35);
    EXPECT_EQ(scripts.Next(), 36);
    EXPECT_EQ(Curval(u"ORV_SCRIPT"), "36");
    // ReserveIdChunk answers the value before the raise: 36 means that 37 and 38 are now taken.
    EXPECT_EQ(ReserveIdChunk(scripts, u"ORV_SCRIPT", 2), 36);
    EXPECT_EQ(Curval(u"ORV_SCRIPT"), "38");
}

// Draws `count` transaction ids.
std::vector<int> Draw(const ORVLogObject& receiver, int count) {
    std::vector<int> ids;
    for (int i = 0; i < count; ++i) {
        ids.push_back(NextTransactionId(receiver));
    }
    return ids;
}

std::vector<int> Range(int first, int last) {
    std::vector<int> ids;
    for (int id = first; id <= last; ++id) {
        ids.push_back(id);
    }
    return ids;
}

TEST_P(IdAllocation, GroupReservesTheBlocksItLacksAtOnce) {
    Seed(u"ORV_TRANSACTION", 41);
    const Receiver receiver(repository->Connection());
    EXPECT_EQ(NextTransactionId(receiver), 42);

    ReserveTransactionIds(receiver, 250);
    EXPECT_EQ(Curval(u"ORV_TRANSACTION"), "341") << "99 left, so two more blocks, together";
    // The 99 ids left of the first block and the 200 new ones run on from 43 to 341; drawing 250
    // ends at 292 and leaves 49.
    EXPECT_EQ(Draw(receiver, 250), Range(43, 292));
    EXPECT_EQ(Curval(u"ORV_TRANSACTION"), "341");

    ReserveTransactionIds(receiver, 49);
    EXPECT_EQ(Curval(u"ORV_TRANSACTION"), "341") << "the reserve holds 49";

    // Another process takes the next block; the rest of ours comes first, then blocks after its.
    EXPECT_EQ(ReserveIdChunk(receiver, u"ORV_TRANSACTION", 100), 341);
    // The other block raised CURVAL to 441. With 49 ids left, 250 lacks 201, so three blocks are
    // taken, 442 to 741.
    ReserveTransactionIds(receiver, 250);
    EXPECT_EQ(Curval(u"ORV_TRANSACTION"), "741");
    std::vector<int> expected = Range(293, 341);
    // 49 ids come from the old rest and 201 from the new blocks, hence 442 to 642, with 643 to 741
    // still in reserve.
    const std::vector<int> after = Range(442, 642);
    expected.insert(expected.end(), after.begin(), after.end());
    EXPECT_EQ(Draw(receiver, 250), expected);

    // A small need still reserves a whole block.
    EXPECT_EQ(Draw(receiver, 99), Range(643, 741));
    ReserveTransactionIds(receiver, 1);
    EXPECT_EQ(Curval(u"ORV_TRANSACTION"), "841");
    EXPECT_EQ(NextTransactionId(receiver), 742);
}

// Runs the scenarios at once, each in a process of its own, and answers every id they printed.
std::vector<int> IdsOfProcesses(const servertest::Repository& repository, const std::vector<std::string>& scenarios) {
    // Sized before the threads start, so each writes its own element and the vector never moves
    // under them; it is read only after all are joined.
    std::vector<orvtest::ChildResult> results(scenarios.size());
    std::vector<std::thread> children;
    for (size_t i = 0; i < scenarios.size(); ++i) {
        children.emplace_back([&, i] {
            // Runs this same test program again, with the scenario to play named in its
            // environment. The index is captured by value because the loop goes on while the
            // thread runs.
            results[i] = orvtest::RunChild("/proc/self/exe", {}, repository.ChildEnvironment(scenarios[i]));
        });
    }
    for (std::thread& child : children) {
        child.join();
    }
    std::vector<int> ids;
    for (const orvtest::ChildResult& result : results) {
        EXPECT_EQ(result.exitCode, 0) << result.err << result.out;
        std::istringstream lines(result.out);
        for (int id = 0; lines >> id;) {
            ids.push_back(id);
        }
    }
    return ids;
}

TEST_P(IdAllocation, ProcessesReservingAtOnceNeverShareAnId) {
    const std::string single = "reserve_transaction_ids", grouped = "reserve_transaction_ids_in_groups";
    for (const std::vector<std::string>& scenarios : {std::vector<std::string>(4, single),
                                                      std::vector<std::string>{grouped, single, grouped, single}}) {
        SCOPED_TRACE(scenarios.front() + ", " + scenarios[1]);
        // The second round starts over from the same seed; without the delete, the row of the
        // first round would still be there.
        repository->Execute(u"delete from ORV_SEQUENCE");
        Seed(u"ORV_TRANSACTION", 1000);
        const std::vector<int> handedOut = IdsOfProcesses(*repository, scenarios);
        // The vector keeps duplicates and the set drops them, so both sizes must be 8,000: four
        // processes with 2,000 ids each. With 1001 as the lowest and 9000 as the highest, that
        // also rules out gaps.
        const std::set<int> ids(handedOut.begin(), handedOut.end());
        EXPECT_EQ(handedOut.size(), 8000u);
        EXPECT_EQ(ids.size(), 8000u) << "an id was handed out twice";
        // Groups reserve no more blocks than their ids fill: every id reserved is handed out.
        EXPECT_EQ(*ids.begin(), 1001);
        EXPECT_EQ(*ids.rbegin(), 9000);
        EXPECT_EQ(Curval(u"ORV_TRANSACTION"), "9000");
    }
}

TEST_P(IdAllocation, NoSequenceEndsTheProcess) {
    repository->Execute(u"drop table ORV_SEQUENCE");
    // Run in a child because the failure ends the whole process, which would otherwise be the test
    // itself.
    const orvtest::ChildResult result = orvtest::RunChild("/proc/self/exe", {}, repository->ChildEnvironment("next_job_id"));
    EXPECT_EQ(result.exitCode, 4) << result.out << result.err;
    EXPECT_NE((result.out + result.err).find("no table ORV_SEQUENCE"), std::string::npos)
        << result.out << result.err;
    EXPECT_EQ(result.out.find("id="), std::string::npos) << "no id without a sequence";
}

TEST_P(IdAllocation, FailingSaveEndsTheProcess) {
    Seed(u"ORV_JOB", 7);
    // Refused only after the seed is in: the row exists, so saving the new CURVAL is an update,
    // and that is what fails.
    repository->RefuseWrites(u"ORV_SEQUENCE", u"update", u"the sequence is closed");
    const orvtest::ChildResult result = orvtest::RunChild("/proc/self/exe", {}, repository->ChildEnvironment("next_job_id"));
    EXPECT_EQ(result.exitCode, 4) << result.out << result.err;
    EXPECT_NE((result.out + result.err).find("the sequence is closed"), std::string::npos)
        << result.out << result.err;
    EXPECT_EQ(result.out.find("id="), std::string::npos);
    // The refused save left the row as it was, so id 8 was neither reserved nor printed.
    EXPECT_EQ(Curval(u"ORV_JOB"), "7");
}

TEST_P(IdAllocation, IdsNeverWrapPast32Bits) {
    // The last id that fits in 32 bits is already taken, so even a block of one must be refused,
    // and the row keeps its value.
    Seed(u"ORV_JOB", INT32_MAX);
    const orvtest::ChildResult result = orvtest::RunChild("/proc/self/exe", {}, repository->ChildEnvironment("next_job_id"));
    EXPECT_EQ(result.exitCode, 4) << result.out << result.err;
    EXPECT_NE((result.out + result.err).find("no room for 1 more ids"), std::string::npos) << result.out << result.err;
    EXPECT_EQ(Curval(u"ORV_JOB"), std::to_string(INT32_MAX));
}

SERVER_REPOSITORY_TESTS(IdAllocation);

}  // namespace
