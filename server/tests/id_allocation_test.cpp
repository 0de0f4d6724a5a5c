// Ids of the run log's rows in blocks from ORV_SEQUENCE: block sizes, a key without a row, the ids of
// a script import, processes reserving at once, and the end of a process that cannot number its rows.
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
        ForgetReservedIds();
        repository->Execute(u"delete from ORV_SEQUENCE");
    }
    void TearDown() override {
        ForgetReservedIds();
        RepositoryTest::TearDown();
    }
    void Seed(const std::u16string& key, int curval) {
        repository->Execute(u"insert into ORV_SEQUENCE (TABLENAME, CURVAL) values ('" + key + u"', " +
                            orvado::FromUtf8(std::to_string(curval)) + u")");
    }
    std::string Curval(const std::u16string& key) {
        return repository->Scalar(u"select CURVAL from ORV_SEQUENCE where TABLENAME = '" + key + u"'");
    }
};

ORV_CHILD_SCENARIO(reserve_transaction_ids) {
    KXSmartPtr<ORVConnection> connection = servertest::ChildRepository();
    const Receiver receiver(*connection);
    std::ostringstream ids;
    for (int i = 0; i < 2000; ++i) {
        ids << NextTransactionId(receiver) << '\n';
    }
    connection->Close();
    std::fputs(ids.str().c_str(), stdout);
    return 0;
}

ORV_CHILD_SCENARIO(next_job_id) {
    StdConsole.Open();
    KXSmartPtr<ORVConnection> connection = servertest::ChildRepository();
    const Receiver receiver(*connection);
    std::printf("id=%d\n", NextJobId(receiver));
    connection->Close();
    return 0;
}

TEST_P(IdAllocation, BlocksOfEachTable) {
    Seed(u"ORV_TRANSACTION", 41);
    Seed(u"ORV_JOB", 7);
    const Receiver receiver(repository->Connection());

    EXPECT_EQ(NextTransactionId(receiver), 42);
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
    EXPECT_EQ(ReserveIdChunk(scripts, u"ORV_SCRIPT", 2), 36);
    EXPECT_EQ(Curval(u"ORV_SCRIPT"), "38");
}

TEST_P(IdAllocation, ProcessesReservingAtOnceNeverShareAnId) {
    Seed(u"ORV_TRANSACTION", 1000);
    constexpr int kProcesses = 4;
    std::vector<orvtest::ChildResult> results(kProcesses);
    std::vector<std::thread> children;
    const std::vector<std::string> environment = repository->ChildEnvironment("reserve_transaction_ids");
    for (int i = 0; i < kProcesses; ++i) {
        children.emplace_back([&, i] { results[i] = orvtest::RunChild("/proc/self/exe", {}, environment); });
    }
    for (std::thread& child : children) {
        child.join();
    }
    std::set<int> ids;
    size_t handedOut = 0;
    for (const orvtest::ChildResult& result : results) {
        ASSERT_EQ(result.exitCode, 0) << result.err << result.out;
        std::istringstream lines(result.out);
        for (int id = 0; lines >> id; ++handedOut) {
            ids.insert(id);
        }
    }
    EXPECT_EQ(handedOut, 8000u);
    EXPECT_EQ(ids.size(), 8000u) << "an id was handed out twice";
    EXPECT_EQ(*ids.begin(), 1001);
    EXPECT_EQ(*ids.rbegin(), 9000);
    EXPECT_EQ(Curval(u"ORV_TRANSACTION"), "9000");
}

TEST_P(IdAllocation, NoSequenceEndsTheProcess) {
    repository->Execute(u"drop table ORV_SEQUENCE");
    const orvtest::ChildResult result = orvtest::RunChild("/proc/self/exe", {}, repository->ChildEnvironment("next_job_id"));
    EXPECT_EQ(result.exitCode, 4) << result.out << result.err;
    EXPECT_NE((result.out + result.err).find("no table ORV_SEQUENCE"), std::string::npos)
        << result.out << result.err;
    EXPECT_EQ(result.out.find("id="), std::string::npos) << "no id without a sequence";
}

TEST_P(IdAllocation, FailingSaveEndsTheProcess) {
    Seed(u"ORV_JOB", 7);
    repository->RefuseWrites(u"ORV_SEQUENCE", u"update", u"the sequence is closed");
    const orvtest::ChildResult result = orvtest::RunChild("/proc/self/exe", {}, repository->ChildEnvironment("next_job_id"));
    EXPECT_EQ(result.exitCode, 4) << result.out << result.err;
    EXPECT_NE((result.out + result.err).find("the sequence is closed"), std::string::npos)
        << result.out << result.err;
    EXPECT_EQ(result.out.find("id="), std::string::npos);
    EXPECT_EQ(Curval(u"ORV_JOB"), "7");
}

TEST_P(IdAllocation, IdsNeverWrapPast32Bits) {
    Seed(u"ORV_JOB", INT32_MAX);
    const orvtest::ChildResult result = orvtest::RunChild("/proc/self/exe", {}, repository->ChildEnvironment("next_job_id"));
    EXPECT_EQ(result.exitCode, 4) << result.out << result.err;
    EXPECT_NE((result.out + result.err).find("no room for 1 more ids"), std::string::npos) << result.out << result.err;
    EXPECT_EQ(Curval(u"ORV_JOB"), std::to_string(INT32_MAX));
}

SERVER_REPOSITORY_TESTS(IdAllocation);

}  // namespace
