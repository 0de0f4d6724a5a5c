// A transfer's source read at scale: its memory does not grow with the rows, and it answers what the
// whole-result read answered (the rows, their order, the CRC file's bytes). Each transfer runs in a
// fresh child process of its own, whose peak resident memory is the measure.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "AdoTestDb.h"
#include "ChildScenario.h"
#include "OleDBTestConnection.h"
#include "OwnedTempFolder.h"
#include "engine/ORVAdapter.h"
#include "engine/ORVAlgorithm.h"
#include "engine/ORVMatch.h"
#include "model/ORVClass.h"
#include "model/ORVConnection.h"
#include "model/ORVTransaction.h"

namespace {

using adotest::Db;

constexpr char16_t kTable[] =
    u"create table ORDERS (ID integer not null primary key, CODE varchar(20), NAME varchar(60), "
    u"AMOUNT numeric(12,2), QTY integer, ORDERED timestamp, PAID boolean, REMARK varchar(200))";

void Fill(orvado::Connection& db, int rows) {
    db.Execute(kTable);
    orvado::Batch batch(db);
    const size_t insert = batch.AddStatement(u"insert into ORDERS values (?, ?, ?, ?, ?, ?, ?, ?)");
    db.BeginTrans();
    for (int first = 1; first <= rows; first += 20000) {
        for (int i = first; i <= rows && i < first + 20000; ++i) {
            const std::u16string n = orvado::FromUtf8(std::to_string(i));
            const auto u = static_cast<uint32_t>(i);
            const orvado::Timestamp ordered{2000 + i % 30, 1 + u % 12, 1 + u % 28, u % 24, u % 60, 7, 0};
            batch.AddRow(insert, {orvado::Value(i), orvado::Value(u"C" + n), orvado::Value(u"O'Neil & Sons " + n),
                                  orvado::Value(static_cast<double>(i % 100000) / 100.0), orvado::Value(i % 500),
                                  orvado::Value(ordered), orvado::Value(i % 3 != 0),
                                  i % 7 == 0 ? orvado::Value::Null() : orvado::Value(u"gate " + n)});
        }
        batch.Execute();
    }
    db.CommitTrans();
}

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

ORVPropertyCollection PropertiesOf(const std::string& prefix) {
    ORVPropertyCollection properties;
    properties.Add(ORVProperty(u"Provider", ORVData(u"Other"), 3));
    properties.Add(ORVProperty(
        u"ConnectionString", ORVData(KXString(orvado::FromUtf8(Env((prefix + "_CONNECTION").c_str())))), 3));
    const std::string user = Env((prefix + "_USER").c_str());
    if (!user.empty()) {
        properties.Add(ORVProperty(u"User", ORVData(KXString(orvado::FromUtf8(user))), 3));
        properties.Add(
            ORVProperty(u"Password", ORVData(KXString(orvado::FromUtf8(Env((prefix + "_PASSWORD").c_str())))), 3));
    }
    return properties;
}

// The order the source objects came in, as a hash of their keys in turn; each saved target is
// referenced, as the server does.
class OrderOfObjects : public ORVAlgorithmUE {
public:
    void OnAfterSave(ORVStatus& status, ORVAlgorithm& algorithm, ORVObject&, ORVObject& target) override {
        if (!status.IsError()) {
            algorithm.AddObjectToReferencedList(target);
        }
    }
    void OnBeforeTransferObject(ORVStatus&, ORVAlgorithm&, ORVObject& source, ORVObject&) override {
        for (const char16_t c : std::u16string(source.GetData(0).AsString())) {
            hash = (hash ^ c) * 0x100000001b3ULL;
        }
        hash = (hash ^ 0xFF) * 0x100000001b3ULL;
    }
    uint64_t hash = 0xcbf29ce484222325ULL;
};

// As the server does: the results of each ended transaction are let go.
class ClearAtTransactionEnd : public ORVConnectionUE {
public:
    explicit ClearAtTransactionEnd(ORVAlgorithm& algorithm) : algorithm_(algorithm) {}
    void OnAfterEndTransaction(ORVStatus& status, ORVTransaction*, bool) override {
        if (!status.IsError()) {
            for (const auto& [pair, record] : algorithm_.GetObjectsStatus().Get()) {
                failed += record.status.IsError() ? 1 : 0;
            }
            algorithm_.GetObjectsStatus().Clear();
        }
    }
    int failed = 0;

private:
    ORVAlgorithm& algorithm_;
};

// One transfer of ORDERS from ORV_SCALE_SOURCE_* to ORV_SCALE_TARGET_*, with the CRC file
// ORV_SCALE_CRC (none when empty). Prints status, read, failed, order (the hash of the source keys in
// the order they came) and maxrss (the process's peak resident memory in KB).
ORV_CHILD_SCENARIO(oledb_scale_transfer) {
    ORVConnection* in = ORVAdapter::gOpen(u"OLEDB", u"from", PropertiesOf("ORV_SCALE_SOURCE"));
    ORVConnection* out = ORVAdapter::gOpen(u"OLEDB", u"to", PropertiesOf("ORV_SCALE_TARGET"));
    if (in == nullptr || out == nullptr) {
        std::printf("status=%s\n", ORVStatusText(ORVAdapter::gGetError(true)).AsUTF8().c_str());
        return 1;
    }
    ORVClass* orders = in->GetClassP(u"ORDERS");
    ORVClass* copies = out->GetClassP(u"ORDERS");
    if (orders == nullptr) {
        orders = in->GetClassP(u"orders");
    }
    if (copies == nullptr) {
        copies = out->GetClassP(u"orders");
    }
    if (orders == nullptr || copies == nullptr) {
        std::printf("status=no ORDERS table\n");
        return 1;
    }
    oledbtest::KeyByName keys;
    ORVMatchContainer::UE().Advise(&keys);
    ORVMatchContainer::gMatchClass(orders, copies, true);
    ORVMatchContainer::UE().UnAdvise(&keys);
    int failed = 0;
    uint64_t order = 0;
    ORVStatus result;
    uint32_t read = 0;
    {
        uint32_t resume = 0;
        ORVAlgorithm transfer(1000, 1000, resume);
        transfer.SetTargetMatchMode(ORVAlgorithm::KeyMatch);
        transfer.crcFilePath = KXString(orvado::FromUtf8(Env("ORV_SCALE_CRC")));
        OrderOfObjects hooks;
        transfer.UE().Advise(&hooks);
        ClearAtTransactionEnd clearing(transfer);
        out->UE().Advise(&clearing);
        bool flushed = false;
        result = transfer.DataTransfer(*orders, *copies, nullptr, flushed);
        out->UE().UnAdvise(&clearing);
        transfer.UE().UnAdvise(&hooks);
        failed = clearing.failed;
        for (const auto& [pair, record] : transfer.GetObjectsStatus().Get()) {
            failed += record.status.IsError() ? 1 : 0;
        }
        order = hooks.hash;
        read = transfer.GetNbRead();
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("status=%s\nread=%u\nfailed=%d\norder=%llx\nmaxrss=%ld\n",
                result.IsOk() ? "ok" : ORVStatusText(result).AsUTF8().c_str(), read, failed,
                static_cast<unsigned long long>(order), usage.ru_maxrss);
    ORVMatchContainer::gUnmatchClass(orders, copies);
    ORVAdapter::gCloseAll(KXString());
    return 0;
}

std::vector<std::string> EndpointEnvironment(const char* prefix, const adotest::TestDatabase& db,
                                             const std::u16string& extra) {
    const std::string p(prefix);
    return {p + "_CONNECTION=" + orvado::ToUtf8(db.ConnectionString() + extra), p + "_USER=" + orvado::ToUtf8(db.User()),
            p + "_PASSWORD=" + orvado::ToUtf8(db.Password())};
}

std::string FileBytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

// Every target row in key order, as one text.
std::string Dump(orvado::Connection& db) {
    std::string all;
    for (orvado::Recordset rs = db.Execute(u"select * from ORDERS order by ID"); !rs.Eof(); rs.MoveNext()) {
        for (const orvado::Value& value : rs.CurrentRow()) {
            all += adotest::Text(value) + "|";
        }
        all += "\n";
    }
    return all;
}

struct TransferRun {
    orvtest::ChildResult child;
    std::map<std::string, std::string> values;
    long maxrssKb = 0;
};

class StreamedReadAtScale : public ::testing::TestWithParam<Db> {
protected:
    void SetUp() override {
        folder = orvtest::MakeTempFolder("orv-scale");
        ASSERT_FALSE(folder.empty());
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    // Fresh source of `rows` rows and an empty target; `whole` reads the source's results whole.
    TransferRun Transfer(int rows, bool whole, const std::string& crc) {
        source = std::make_unique<adotest::TestDatabase>(GetParam());
        target = std::make_unique<adotest::TestDatabase>(Db::Postgres);
        orvado::Connection from = source->Connect();
        Fill(from, rows);
        orvado::Connection to = target->Connect();
        to.Execute(kTable);
        std::vector<std::string> environment =
            EndpointEnvironment("ORV_SCALE_SOURCE", *source, whole ? u";StreamedReads=No" : u"");
        for (const std::string& v : EndpointEnvironment("ORV_SCALE_TARGET", *target, u"")) {
            environment.push_back(v);
        }
        environment.push_back("ORV_SCALE_CRC=" + crc);
        TransferRun run;
        run.child = orvtest::RunScenario("oledb_scale_transfer", environment, {}, 600);
        run.values = run.child.Values();
        run.maxrssKb = std::atol(run.values["maxrss"].c_str());
        EXPECT_EQ(run.child.exitCode, 0) << run.child.out << run.child.err;
        EXPECT_EQ(run.values["status"], "ok") << run.child.out << run.child.err;
        EXPECT_EQ(run.values["read"], std::to_string(rows));
        EXPECT_EQ(run.values["failed"], "0");
        return run;
    }

    std::filesystem::path folder;
    std::unique_ptr<adotest::TestDatabase> source;
    std::unique_ptr<adotest::TestDatabase> target;
};

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Ten times the rows take about the same memory (the whole-result read takes some 130 MB more at
// 200,000 rows). Without a CRC file: its map holds some 190 bytes per source row by design.
TEST_P(StreamedReadAtScale, TenTimesTheRowsTakeAboutTheSameMemory) {
    if (kSanitized) {
        GTEST_SKIP() << "the address sanitizer's shadow and quarantine make resident memory say nothing of "
                        "the program's own";
    }
    const TransferRun small = Transfer(20000, false, "");
    const TransferRun large = Transfer(200000, false, "");
    RecordProperty("maxrss_20000_kb", std::to_string(small.maxrssKb));
    RecordProperty("maxrss_200000_kb", std::to_string(large.maxrssKb));
    EXPECT_GT(small.maxrssKb, 0);
    EXPECT_LT(large.maxrssKb - small.maxrssKb, 50 * 1024)
        << "20,000 rows: " << small.maxrssKb << " KB, 200,000 rows: " << large.maxrssKb << " KB";
}

// The streamed read gives the transfer what the whole-result read gave: the same rows in the target,
// the source objects in the same order, and a CRC file of the same bytes.
TEST_P(StreamedReadAtScale, TheStreamedReadAnswersWhatTheWholeReadAnswered) {
    const int rows = kSanitized ? 5000 : 50000;
    const std::string wholeCrc = (folder / "whole.crc").string();
    const std::string streamedCrc = (folder / "streamed.crc").string();
    const TransferRun whole = Transfer(rows, true, wholeCrc);
    orvado::Connection wholeTarget = target->Connect();
    const std::string wholeRows = Dump(wholeTarget);
    const TransferRun streamed = Transfer(rows, false, streamedCrc);
    orvado::Connection streamedTarget = target->Connect();
    EXPECT_EQ(streamed.values.at("order"), whole.values.at("order"));
    EXPECT_TRUE(Dump(streamedTarget) == wholeRows) << "the target's rows differ";
    const std::string bytes = FileBytes(streamedCrc);
    EXPECT_EQ(bytes.size(), static_cast<size_t>(rows) * 20) << streamed.child.out << streamed.child.err;
    EXPECT_TRUE(bytes == FileBytes(wholeCrc)) << "the CRC files differ";
}

INSTANTIATE_TEST_SUITE_P(OleDB, StreamedReadAtScale, ::testing::Values(Db::SQLite, Db::Postgres),
                         adotest::ParamName);

}  // namespace
