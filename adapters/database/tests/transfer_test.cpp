// The system's main job, as a new user meets it: the library loads the plug-in by its name, and the
// engine moves a SQLite table into PostgreSQL through it, first inserting, then updating.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "AdoTestDb.h"
#include "ChildScenario.h"
#include "OleDBTestConnection.h"
#include "engine/ORVAdapter.h"
#include "engine/ORVAlgorithm.h"
#include "engine/ORVMatch.h"
#include "model/ORVClass.h"
#include "model/ORVConnection.h"
#include "status/ORVExceptions.h"

namespace {

using adotest::Db;

constexpr int kRows = 2500;
constexpr char16_t kTable[] =
    u"create table ITEM (ID integer not null primary key, CODE varchar(20) not null, NAME varchar(60), "
    u"PRICE double precision, QTY integer, DUE timestamp, ACTIVE boolean, REMARK varchar(200))";

void Fill(orvado::Connection& source) {
    orvado::Batch batch(source);
    const size_t insert = batch.AddStatement(u"insert into ITEM values (?, ?, ?, ?, ?, ?, ?, ?)");
    for (int i = 1; i <= kRows; ++i) {
        const std::u16string n = orvado::FromUtf8(std::to_string(i));
        const orvado::Timestamp due{1950 + i % 120,
                                    static_cast<uint32_t>(1 + i % 12),
                                    static_cast<uint32_t>(1 + i % 28),
                                    static_cast<uint32_t>(i % 24),
                                    static_cast<uint32_t>(i % 60),
                                    7,
                                    0};
        batch.AddRow(insert, {orvado::Value(i), orvado::Value(u"C" + n), orvado::Value(u"O'Neil \\ " + n),
                              orvado::Value(i * 1.25 + 0.1), orvado::Value(i % 100), orvado::Value(due),
                              orvado::Value(i % 2 == 0),
                              i % 7 == 0 ? orvado::Value::Null() : orvado::Value(u"remark " + n)});
    }
    batch.Execute();
}

// Every row as one line of texts, in key order.
std::string Dump(orvado::Connection& db) {
    std::string all;
    orvado::Recordset rs =
        db.Execute(u"select ID, CODE, NAME, PRICE, QTY, DUE, ACTIVE, REMARK from ITEM order by ID");
    for (; !rs.Eof(); rs.MoveNext()) {
        for (size_t i = 0; i < 8; ++i) {
            all += adotest::Text(rs[i].GetValue()) + "|";
        }
        all += "\n";
    }
    return all;
}

ORVPropertyCollection PropertiesOf(const adotest::TestDatabase& db) {
    ORVPropertyCollection properties;
    properties.Add(ORVProperty(u"Provider", ORVData(u"Other"), 3));
    properties.Add(ORVProperty(u"User", ORVData(KXString(db.User())), 3));
    properties.Add(ORVProperty(u"Password", ORVData(KXString(db.Password())), 3));
    properties.Add(ORVProperty(u"ConnectionString", ORVData(KXString(db.ConnectionString())), 3));
    return properties;
}

// Prints what each run did: run<N>=<read> <inserted> <updated> <failed> <rows in the target>.
ORV_CHILD_SCENARIO(oledb_sqlite_to_postgres) {
    adotest::TestDatabase from(Db::SQLite);
    adotest::TestDatabase to(Db::Postgres);
    orvado::Connection source = from.Connect();
    orvado::Connection target = to.Connect();
    source.Execute(kTable);
    target.Execute(kTable);
    Fill(source);

    std::printf("adapter=%s\n", ORVAdapter::gGetInstance(u"OLEDB") ? "loaded" : "none");
    ORVConnection* in = ORVAdapter::gOpen(
        u"OLEDB", u"from", u"/Provider:Other /ConnectionString:" + KXString(from.ConnectionString()));
    ORVConnection* out = ORVAdapter::gOpen(u"OLEDB", u"to", PropertiesOf(to));
    if (in == nullptr || out == nullptr) {
        std::printf("error=%s\n", ORVStatusText(ORVAdapter::gGetError(true)).AsUTF8().c_str());
        return 1;
    }
    ORVClass* items = in->GetClassP(u"ITEM");
    ORVClass* copies = out->GetClassP(u"item");
    oledbtest::KeyByName keys;
    ORVMatchContainer::UE().Advise(&keys);
    ORVMatch* match = ORVMatchContainer::gMatchClass(items, copies, true);
    ORVMatchContainer::UE().UnAdvise(&keys);
    std::printf("matching=%s\n", ORVStatusText(ORVAdapter::gGetError(true)).AsUTF8().c_str());
    std::printf("key=%d\n", match ? match->GetKeyIndex() : -2);
    for (int run = 1; run <= 2; ++run) {
        uint32_t resume = 0;
        ORVAlgorithm transfer(500, 1000, resume);
        transfer.SetTargetMatchMode(ORVAlgorithm::KeyMatch);
        bool flushed = false;
        const ORVStatus result = transfer.DataTransfer(*items, *copies, nullptr, flushed);
        int counts[4] = {0, 0, 0, 0};
        int failed = 0;
        for (const auto& [pair, record] : transfer.GetObjectsStatus().Get()) {
            ++counts[record.action];
            failed += record.status.IsError() ? 1 : 0;
        }
        orvado::Recordset n = target.Execute(u"select count(*) from ITEM");
        std::printf("run%d=%s %d %d %d %d %lld\n", run,
                    result.IsOk() ? "ok" : ORVStatusText(result).AsUTF8().c_str(), counts[ORV::Insert],
                    counts[ORV::Update], counts[ORV::NoAction], failed,
                    static_cast<long long>(n[0].GetValue().AsInt()));
    }
    std::printf("equal=%d\n", Dump(source) == Dump(target) ? 1 : 0);
    ORVMatchContainer::gUnmatchClass(items, copies);
    ORVAdapter::gCloseAll(KXString());
    return 0;
}

TEST(OleDBTransfer, SqliteToPostgresInsertsThenUpdatesEveryRow) {
    const orvtest::ChildResult child = orvtest::RunScenario("oledb_sqlite_to_postgres");
    ASSERT_EQ(child.exitCode, 0) << child.out << child.err;
    auto values = child.Values();
    EXPECT_EQ(values["adapter"], "loaded");
    EXPECT_EQ(values["key"], "0");
    EXPECT_EQ(values["matching"], "OK") << child.out;
    const std::string all = std::to_string(kRows);
    // read, inserted, updated, no action, failed, rows in the target
    EXPECT_EQ(values["run1"], "ok " + all + " 0 0 0 " + all) << child.out << child.err;
    EXPECT_EQ(values["run2"], "ok 0 " + all + " 0 0 " + all) << child.out << child.err;
    EXPECT_EQ(values["equal"], "1") << child.out;
}

// Two tables with the same key column, matched automatically and nothing more: the engine finds each
// target by that key, so the first run inserts and the second updates.
TEST(OleDBTransfer, AnAutomaticMatchFindsTheTargetsByTheSameNamedKey) {
    adotest::TestDatabase from(Db::SQLite);
    adotest::TestDatabase to(Db::SQLite);
    orvado::Connection source = from.Connect();
    source.Execute(u"create table ITEM (ID integer not null primary key, NAME varchar(20))");
    to.Connect().Execute(u"create table ITEM (ID integer not null primary key, NAME varchar(20))");
    for (int i = 1; i <= 25; ++i) {
        const std::u16string n = orvado::FromUtf8(std::to_string(i));
        source.Execute(u"insert into ITEM values (" + n + u", 'n" + n + u"')");
    }
    ORVAdapter::gGetError(true);
    oledbtest::AdapterRef ref;
    KXSmartPtr<orvoledb::OleDBConnection> in = oledbtest::Connect(*ref.adapter, from, u"in");
    KXSmartPtr<orvoledb::OleDBConnection> out = oledbtest::Connect(*ref.adapter, to, u"out");
    ORVClass* items = in->GetClassP(u"ITEM");
    ORVClass* copies = out->GetClassP(u"ITEM");
    ASSERT_TRUE(items && copies);
    const ORVMatch* match = ORVMatchContainer::gMatchClass(items, copies, true);
    EXPECT_EQ(match->GetKeyIndex(), 0);
    for (const ORVMatch::Info& entry : match->GetInfo()) {
        EXPECT_EQ(entry.target.GetName().Find(u'.', 0), KXString::npos) << oledbtest::U8(entry.target.GetName());
    }
    for (const int run : {1, 2}) {
        SCOPED_TRACE(run);
        if (run == 2) {
            source.Execute(u"update ITEM set NAME = 'changed' where ID = 7");
        }
        uint32_t resume = 0;
        ORVAlgorithm transfer(10, 10, resume);
        transfer.SetTargetMatchMode(ORVAlgorithm::KeyMatch);
        bool flushed = false;
        const ORVStatus result = transfer.DataTransfer(*items, *copies, nullptr, flushed);
        EXPECT_TRUE(result.IsOk()) << oledbtest::U8(ORVStatusText(result));
        int counts[4] = {0, 0, 0, 0};
        for (const auto& [pair, record] : transfer.GetObjectsStatus().Get()) {
            ++counts[record.action];
        }
        EXPECT_EQ(counts[ORV::Insert], run == 1 ? 25 : 0);
        EXPECT_EQ(counts[ORV::Update], run == 1 ? 0 : 25);
    }
    orvado::Recordset rows = to.Connect().Execute(u"select count(*), sum(ID), max(NAME) from ITEM");
    EXPECT_EQ(rows[0].GetValue().AsInt(), 25);
    EXPECT_EQ(rows[1].GetValue().AsInt(), 25 * 26 / 2);
    EXPECT_EQ(adotest::Text(rows[2].GetValue()), "n9");
    orvado::Recordset seventh = to.Connect().Execute(u"select NAME from ITEM where ID = 7");
    EXPECT_EQ(adotest::Text(seventh[0].GetValue()), "changed");
    ORVMatchContainer::gUnmatchClass(items, copies);
    in->Close();
    out->Close();
    EXPECT_TRUE(ORVAdapter::gGetError(true).IsOk());
}

// Table ITEM of `from` written into `to` in batches of 10, every row a new target; the class of the
// target is `targetName`. The records of the run stay for the test to read.
class BatchesOfTen {
public:
    BatchesOfTen(const adotest::TestDatabase& from, const adotest::TestDatabase& to,
                 const KXString& targetName) {
        ORVAdapter::gGetError(true);
        in_ = oledbtest::Connect(*ref_.adapter, from, u"in");
        out_ = oledbtest::Connect(*ref_.adapter, to, u"out");
        items_ = in_->GetClassP(u"ITEM");
        copies_ = out_->GetClassP(targetName);
        ORVMatchContainer::gMatchClass(items_, copies_, true);
        transfer_.SetTargetMatchMode(ORVAlgorithm::NoMatch);
        bool flushed = false;
        result = transfer_.DataTransfer(*items_, *copies_, nullptr, flushed);
        for (const auto& [pair, record] : transfer_.GetObjectsStatus().Get()) {
            replayed = replayed || record.status.Is(3120);
            if (record.status.IsError()) {
                failures.push_back(record.status);
            }
        }
    }
    ~BatchesOfTen() {
        ORVMatchContainer::gUnmatchClass(items_, copies_);
        in_->Close();
        out_->Close();
        ORVAdapter::gGetError(true);
    }
    BatchesOfTen(const BatchesOfTen&) = delete;
    BatchesOfTen& operator=(const BatchesOfTen&) = delete;

    orvado::Connection& Target() { return out_->Database(); }

    ORVStatus result;
    bool replayed = false;  // a batch was written again one object at a time
    std::vector<ORVStatus> failures;

private:
    oledbtest::AdapterRef ref_;
    KXSmartPtr<orvoledb::OleDBConnection> in_;
    KXSmartPtr<orvoledb::OleDBConnection> out_;
    ORVClass* items_ = nullptr;
    ORVClass* copies_ = nullptr;
    uint32_t resume_ = 0;
    ORVAlgorithm transfer_{10, 10, resume_};
};

// A write batch with a row the target refuses: the batch's commit fails, the engine writes its objects
// again one at a time, and only the refused one fails, with its own statement.
TEST(OleDBTransfer, ARefusedRowFailsAloneWhenTheBatchIsWrittenAgain) {
    adotest::TestDatabase from(Db::SQLite);
    adotest::TestDatabase to(Db::SQLite);
    orvado::Connection source = from.Connect();
    source.Execute(u"create table ITEM (ID integer not null primary key, NAME varchar(20))");
    to.Connect().Execute(u"create table ITEM (ID integer not null primary key, NAME varchar(20) not null)");
    for (int i = 1; i <= 25; ++i) {
        const std::u16string n = orvado::FromUtf8(std::to_string(i));
        source.Execute(u"insert into ITEM values (" + n + (i == 17 ? u", null)" : u", 'n" + n + u"')"));
    }
    BatchesOfTen run(from, to, u"ITEM");
    EXPECT_TRUE(run.result.IsError());
    EXPECT_TRUE(run.replayed);
    ASSERT_EQ(run.failures.size(), 1u);
    EXPECT_EQ(oledbtest::U8(run.failures[0].GetContext(u"SQL Statement").AsString()),
              "insert into \"ITEM\" (\"ID\", \"NAME\") values (17, Null)");
    orvado::Recordset rows = to.Connect().Execute(u"select count(*), sum(ID) from ITEM");
    EXPECT_EQ(rows[0].GetValue().AsInt(), 24);
    EXPECT_EQ(rows[1].GetValue().AsInt(), 25 * 26 / 2 - 17);
}

// A write batch whose commit the target refuses (a constraint checked only at the commit): the engine
// writes its objects again one at a time, each in a transaction of its own, and only the object that
// breaks the constraint fails; the rest land and the transfer goes on. PostgreSQL ends a transaction
// whose commit it refused, SQLite keeps it open.
TEST(OleDBTransfer, ABatchWhoseCommitIsRefusedIsWrittenAgainOneByOne) {
    struct Case {
        Db target;
        std::vector<std::u16string> tables;
        const char16_t* breaking;  // the code of row 17
    };
    const Case cases[] = {
        {Db::Postgres,
         {u"create table ITEM (ID integer not null primary key, CODE integer unique deferrable initially "
          u"deferred)"},
         u"3"},
        // SQLite defers only references: row 17 leaves one that leads nowhere.
        {Db::SQLite,
         {u"create table ITEM (ID integer not null primary key, CODE integer)",
          u"create table PARENT (ID integer primary key)",
          u"create table LINK (PARENT integer references PARENT (ID) deferrable initially deferred)",
          u"create trigger DANGLING after insert on ITEM when new.ID = 17 begin "
          u"insert into LINK values (99); end"},
         u"17"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(adotest::NameOf(c.target));
        adotest::TestDatabase from(Db::SQLite);
        adotest::TestDatabase to(c.target);
        orvado::Connection source = from.Connect();
        source.Execute(u"create table ITEM (ID integer not null primary key, CODE integer)");
        orvado::Connection made = to.Connect();
        for (const std::u16string& table : c.tables) {
            made.Execute(table);
        }
        for (int i = 1; i <= 25; ++i) {
            const std::u16string n = orvado::FromUtf8(std::to_string(i));
            source.Execute(u"insert into ITEM values (" + n + u", " + (i == 17 ? c.breaking : n) + u")");
        }
        BatchesOfTen run(from, to, c.target == Db::Postgres ? u"item" : u"ITEM");
        EXPECT_TRUE(run.result.IsError());
        EXPECT_TRUE(run.replayed);
        EXPECT_EQ(run.failures.size(), 1u) << oledbtest::U8(ORVStatusText(run.result));
        EXPECT_FALSE(run.Target().InTransaction());
        orvado::Recordset rows = to.Connect().Execute(u"select count(*), sum(ID), sum(CODE) from ITEM");
        EXPECT_EQ(rows[0].GetValue().AsInt(), 24);
        EXPECT_EQ(rows[1].GetValue().AsInt(), 25 * 26 / 2 - 17);
        EXPECT_EQ(rows[2].GetValue().AsInt(), 25 * 26 / 2 - 17);
    }
}

// The target's file removed while the transfer writes into it: SQLite would write on into the removed
// file, and every later write would be lost. The next commit finds the file gone, and the transfer
// stops with the communication failure of that connection.
TEST(OleDBTransfer, ATargetFileRemovedMidwayStopsTheTransfer) {
    adotest::TestDatabase from(Db::SQLite);
    adotest::TestDatabase to(Db::SQLite);
    orvado::Connection source = from.Connect();
    source.Execute(kTable);
    to.Connect().Execute(kTable);
    Fill(source);
    oledbtest::AdapterRef ref;
    ORVAdapter::gGetError(true);
    KXSmartPtr<orvoledb::OleDBConnection> in = oledbtest::Connect(*ref.adapter, from, u"in");
    KXSmartPtr<orvoledb::OleDBConnection> out = oledbtest::Connect(*ref.adapter, to, u"out");
    ORVClass* items = in->GetClassP(u"ITEM");
    ORVClass* copies = out->GetClassP(u"ITEM");
    ORVMatchContainer::gMatchClass(items, copies, true);
    class RemoveTheFile : public ORVAlgorithmUE {
    public:
        explicit RemoveTheFile(const std::string& file) : file_(file) {}
        void OnAfterSave(ORVStatus&, ORVAlgorithm&, ORVObject&, ORVObject&) override {
            if (++saves == 1500) {
                for (const char* suffix : {"", "-wal", "-shm"}) {
                    std::remove((file_ + suffix).c_str());
                }
            }
        }
        int saves = 0;

    private:
        std::string file_;
    } remover(to.File());
    uint32_t resume = 0;
    ORVAlgorithm transfer(500, 1000, resume);
    transfer.SetTargetMatchMode(ORVAlgorithm::NoMatch);
    transfer.UE().Advise(&remover);
    bool flushed = false;
    std::string failure;
    try {
        transfer.DataTransfer(*items, *copies, nullptr, flushed);
    } catch (const ORVCommFailureException& lost) {
        failure = oledbtest::TextOf(lost.GetStatus());
        EXPECT_EQ(lost.GetConnectionP(), out.GetPtr());
    }
    transfer.UE().UnAdvise(&remover);
    ORVCommFailureException::ClearGlbCommFailureException();
    EXPECT_NE(failure.find("was lost"), std::string::npos) << failure;
    EXPECT_NE(failure.find("removed or replaced"), std::string::npos) << failure;
    // It stopped at the commit after the removal, not after every later save.
    EXPECT_LE(remover.saves, 2500);
    ORVMatchContainer::gUnmatchClass(items, copies);
    in->Close();
    out->Close();
    ORVAdapter::gGetError(true);
}

// A table copied into another of the same connection: the source is read on a reader session of its
// own, streamed, while the connection's own session saves and commits each write batch; every row
// arrives once. On PostgreSQL the reader's SELECT is still running midway, as a streamed read's is.
class SameConnectionTransfer : public ::testing::TestWithParam<Db> {};

TEST_P(SameConnectionTransfer, AStreamedReadSurvivesTheTargetsCommits) {
    constexpr int kMany = 20000;
    adotest::TestDatabase db(GetParam());
    orvado::Connection conn = db.Connect();
    conn.Execute(u"create table ITEM (ID integer not null primary key, NAME varchar(100))");
    conn.Execute(u"create table COPY (ID integer not null primary key, NAME varchar(100))");
    conn.Execute(
        u"insert into ITEM with recursive c(x) as (select 1 union all select x + 1 from c where x < 20000) "
        u"select x, 'a name long enough to fill the socket between the sessions ' || x from c");
    ORVAdapter::gGetError(true);
    oledbtest::AdapterRef ref;
    KXSmartPtr<orvoledb::OleDBConnection> both = oledbtest::Connect(*ref.adapter, db, u"both");
    ORVClass* items = both->GetClassP(GetParam() == Db::Postgres ? u"item" : u"ITEM");
    ORVClass* copies = both->GetClassP(GetParam() == Db::Postgres ? u"copy" : u"COPY");
    ASSERT_TRUE(items && copies);
    ORVMatchContainer::gMatchClass(items, copies, true);
    struct Midway : ORVAlgorithmUE {
        void OnAfterSave(ORVStatus&, ORVAlgorithm&, ORVObject&, ORVObject&) override {
            if (++saves == 5000 && watcher != nullptr) {
                readersRunning = watcher->Execute(
                    u"select count(*) from pg_stat_activity where pid <> pg_backend_pid() and "
                    u"state = 'active' and query ilike 'select%from%item%'")[0].GetValue().AsInt();
            }
        }
        orvado::Connection* watcher = nullptr;
        int saves = 0;
        int64_t readersRunning = -1;
    } midway;
    orvado::Connection watcher;
    if (GetParam() == Db::Postgres) {
        watcher = db.Connect();
        midway.watcher = &watcher;
    }
    uint32_t resume = 0;
    ORVAlgorithm transfer(500, 100, resume);
    transfer.SetTargetMatchMode(ORVAlgorithm::NoMatch);
    transfer.UE().Advise(&midway);
    bool flushed = false;
    const ORVStatus result = transfer.DataTransfer(*items, *copies, nullptr, flushed);
    transfer.UE().UnAdvise(&midway);
    EXPECT_TRUE(result.IsOk()) << oledbtest::TextOf(result);
    EXPECT_EQ(midway.saves, kMany);
    orvado::Recordset copied = conn.Execute(u"select count(*), count(distinct ID), sum(ID) from COPY");
    EXPECT_EQ(copied[0].GetValue().AsInt(), kMany);
    EXPECT_EQ(copied[1].GetValue().AsInt(), kMany);
    EXPECT_EQ(copied[2].GetValue().AsInt(), int64_t{kMany} * (kMany + 1) / 2);
    if (GetParam() == Db::Postgres) {
        EXPECT_EQ(midway.readersRunning, 1);
    }
    ORVMatchContainer::gUnmatchClass(items, copies);
    both->Close();
    ORVAdapter::gGetError(true);
}

INSTANTIATE_TEST_SUITE_P(OleDB, SameConnectionTransfer, ::testing::Values(Db::SQLite, Db::Postgres),
                         adotest::ParamName);

}  // namespace
