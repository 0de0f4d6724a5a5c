// Long walks, which the iterator reads ahead on threads of its own, answer step by step what a walk on
// the caller's thread answers: rows that fail, statements of the caller on the same connection, a reset,
// a release, a connection closed and a database error in the middle of the walk.
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "Eventually.h"
#include "OleDBIterator.h"
#include "OleDBObject.h"
#include "OleDBTestConnection.h"
#include "ProcessThreads.h"
#include "status/ORVStatus.h"
#include "util/ORVCrc64.h"

using namespace orvoledb;
using adotest::Db;
using oledbtest::AdapterRef;
using oledbtest::TextOf;
using oledbtest::U8;

namespace {

// More rows than the iterator takes on the caller's thread before it reads ahead.
constexpr int kRows = 1500;
// Rows whose N is beyond the data model's 64-bit Integer: one read on the caller's thread, the others
// read ahead.
bool Unconvertible(int id) {
    return id == 40 || id == 700 || id == 1499;
}

class ReadAhead : public oledbtest::AdapterTest {
protected:
    void SetUp() override {
        AdapterTest::SetUp();
        conn.Execute(u"create table W (ID integer not null primary key, N numeric(30, 0), NAME varchar(20))");
        conn.Execute(u"create table T2 (ID integer not null primary key, NAME varchar(20))");
        std::string values;
        for (int id = 1; id <= kRows; ++id) {
            values += (values.empty() ? "" : ", ") + std::string("(") + std::to_string(id) + ", " +
                      (Unconvertible(id) ? "100000000000000000000000000" : std::to_string(id * 10)) + ", 'n" +
                      std::to_string(id) + "')";
            if (id % 500 == 0) {
                conn.Execute(u"insert into W values " + orvado::FromUtf8(values));
                values.clear();
            }
        }
        threadsBefore = ThreadsOfProcess();
        w = Open(u"W");
        ASSERT_NE(w, nullptr);
    }

    // Each step as "<ID>" (its values checked), "3049", "3051" or the text of another status. The
    // rows' objects are taken, as a transfer takes them: a walk of objects is read ahead.
    std::vector<std::string> Steps(ORVIterator& it, size_t count) {
        std::vector<std::string> steps;
        for (size_t i = 0; i < count; ++i) {
            const ORVStatus step = it.GetNext();
            if (step.IsOk()) {
                EXPECT_TRUE(it.GetObject().IsValid());
                const int id = it.GetData(u"ID").AsInteger();
                EXPECT_EQ(it.GetData(u"N").AsInteger(), id * 10) << id;
                EXPECT_EQ(U8(it.GetData(u"NAME").AsString()), "n" + std::to_string(id));
                steps.push_back(std::to_string(id));
            } else if (step.Is(3049) || step.Is(3051)) {
                EXPECT_FALSE(it.GetObject().IsValid());
                steps.push_back(step.Is(3049) ? "3049" : "3051");
            } else {
                steps.push_back(TextOf(step));
            }
        }
        return steps;
    }
    // The steps of the rows from `first` to `last`, as a walk of the whole table answers them.
    static std::vector<std::string> Expected(int first, int last) {
        std::vector<std::string> steps;
        for (int id = first; id <= last; ++id) {
            steps.push_back(Unconvertible(id) ? "3049" : std::to_string(id));
        }
        return steps;
    }

    ORVClass* w = nullptr;
    size_t threadsBefore = 0;
};

}  // namespace

// Every row in order, each failing row alone with its cause, then the end; after the end the SELECT
// runs again, whatever the batch size makes the iterator read ahead.
TEST_P(ReadAhead, ALongWalkAnswersEveryRowInOrder) {
    for (const uint32_t batch : {0u, 10u, 1000u}) {
        SCOPED_TRACE("batch " + std::to_string(batch));
        ORVIterator it = w->GetIterator(KXString(), u"ID", batch);
        std::vector<std::string> expected = Expected(1, kRows);
        expected.push_back("3051");
        const std::vector<std::string> again = Expected(1, 100);
        expected.insert(expected.end(), again.begin(), again.end());
        const std::vector<std::string> steps = Steps(it, expected.size());
        const auto [differs, _] = std::mismatch(steps.begin(), steps.end(), expected.begin());
        EXPECT_EQ(differs, steps.end()) << "step " << differs - steps.begin() << ": " << *differs;
    }
    // The failed row's cause names its value.
    ORVIterator it = w->GetIterator(KXString(), u"ID", 100);
    Steps(it, 699);
    const ORVStatus failed = it.GetNext();
    EXPECT_TRUE(failed.Is(3049) && failed.Is(3016)) << TextOf(failed);
    EXPECT_NE(oledbtest::Upper(TextOf(failed)).find("OF THE FIELD N CANNOT BECOME INTEGER"), std::string::npos) << TextOf(failed);
    EXPECT_TRUE(Eventually([&] { return ThreadsOfProcess() <= threadsBefore + 3; }));
}

// The objects made ahead carry their object CRCs, the same as an object of their values computes, only
// while the class's reader wants them (a transfer with a CRC file).
TEST_P(ReadAhead, ObjectsMadeAheadKeepTheirCrcsOnlyWhenWanted) {
    for (const bool wanted : {false, true}) {
        SCOPED_TRACE(wanted ? "wanted" : "not wanted");
        if (wanted) {
            w->WantObjectCrcs(true);
        }
        ORVIterator it = w->GetIterator(KXString(), u"ID", 100);
        size_t kept = 0;
        size_t rows = 0;
        for (ORVStatus step = it.GetNext(); !step.Is(3051); step = it.GetNext()) {
            if (!step.IsOk()) {
                continue;
            }
            ++rows;
            const ORVObject object = it.GetObject();
            if (const uint64_t* crc = object.GetInternalObjectP()->KeptObjectCrc()) {
                ++kept;
                // An object of the same values, whose CRC is computed when asked.
                ORVObject same = w->NewObject();
                for (uint32_t i = 0; i < w->GetNbAttribute(); ++i) {
                    ASSERT_TRUE(same.SetData(i, object.GetData(i)).IsOk());
                }
                ORVCrc64 computed;
                same.ComputeObjectCrc(computed);
                EXPECT_EQ(*crc, computed.GetValue());
            }
        }
        if (wanted) {
            w->WantObjectCrcs(false);
        }
        // The first rows come on the caller's thread, without; an ODBC driver's rows are not read ahead.
        EXPECT_EQ(rows, static_cast<size_t>(kRows) - 3);
        EXPECT_EQ(kept > 0, wanted && !Odbc());
        EXPECT_LT(kept, rows);
    }
}

// Look-ups, counts, a second walk and a write on the walk's own connection run between its steps; the
// walk still answers every row.
TEST_P(ReadAhead, TheCallersStatementsOnTheConnectionRunBetweenTheSteps) {
    ORVIterator it = w->GetIterator(KXString(), u"ID", 100);
    std::vector<std::string> walked = Steps(it, 100);
    for (const int pause : {300, 900, 1490}) {
        SCOPED_TRACE("at row " + std::to_string(pause));
        const ORVObject found = w->GetObject(0, {ORVData(pause + 3)});
        ASSERT_TRUE(found.IsValid()) << TextOf(ORVAdapter::gGetError(true));
        EXPECT_EQ(found.GetData(u"N").AsInteger(), (pause + 3) * 10);
        EXPECT_EQ(w->vGetCount(u"ID > 1000"), kRows - 1000);
        {
            ORVIterator second = w->GetIterator(u"ID > 1000", u"ID", 50);
            EXPECT_EQ(Steps(second, 300), Expected(1001, 1300));
        }
        ORVObject added = c->GetClassP(u"T2")->NewObject();
        ASSERT_TRUE(added.SetData(u"ID", ORVData(pause)).IsOk());
        ASSERT_TRUE(added.SetData(u"NAME", ORVData(u"added")).IsOk());
        ASSERT_TRUE(added.Save().IsOk());
        const std::vector<std::string> more = Steps(it, static_cast<size_t>(pause) - walked.size());
        walked.insert(walked.end(), more.begin(), more.end());
    }
    const std::vector<std::string> rest = Steps(it, kRows - walked.size() + 1);
    walked.insert(walked.end(), rest.begin(), rest.end());
    std::vector<std::string> expected = Expected(1, kRows);
    expected.push_back("3051");
    EXPECT_EQ(walked, expected);
    EXPECT_EQ(c->GetClassP(u"T2")->vGetCount(KXString()), 3);
}

// A reset or a release in the middle of a walk ends its threads; a reset walk starts from its first row.
TEST_P(ReadAhead, AResetOrAReleaseMidWalkEndsTheReadAhead) {
    struct Case {
        const char* what;
        size_t steps;  // before the reset or release
        bool reset;
    };
    const std::vector<Case> cases = {
        // clang-format off
        {"reset as the read ahead starts", 65, true},
        {"reset in the middle", 800, true},
        {"released as the read ahead starts", 65, false},
        {"released in the middle", 800, false},
        {"released at the end", kRows + 1, false},
        // clang-format on
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            ORVIterator it = w->GetIterator(KXString(), u"ID", 100);
            Steps(it, c.steps);
            if (c.reset) {
                EXPECT_TRUE(it.Reset().IsOk());
                std::vector<std::string> expected = Expected(1, kRows);
                expected.push_back("3051");
                EXPECT_EQ(Steps(it, expected.size()), expected);
            }
        }
        EXPECT_TRUE(Eventually([&] { return ThreadsOfProcess() <= threadsBefore; }))
            << ThreadsOfProcess() << " threads, " << threadsBefore << " before";
    }
}

// The step after the connection closed fails, whatever was read ahead, and so does every step after it.
TEST_P(ReadAhead, AConnectionClosedMidWalkFailsTheNextStep) {
    ORVIterator it = w->GetIterator(KXString(), u"ID", 1000);
    EXPECT_EQ(Steps(it, 500), Expected(1, 500));
    c->Close();
    for (int i = 0; i < 3; ++i) {
        const ORVStatus step = it.GetNext();
        EXPECT_TRUE(step.IsError() && !step.Is(3049) && !step.Is(3051)) << TextOf(step);
    }
    EXPECT_TRUE(Eventually([&] { return ThreadsOfProcess() <= threadsBefore; }));
    ORVAdapter::gGetError(true);
}

// A caller that reads a walk's values alone (GetData, as the server's configuration load does) gets
// what the rows' objects answer, Nulls and failed rows alike, with no thread started for it; asked for
// midway, a row's object answers the same values.
TEST_P(ReadAhead, ValuesReadAloneAnswerWhatTheObjectsAnswer) {
    conn.Execute(u"update W set NAME = null where ID % 7 = 0");
    enum class Read { Objects, Values, ValuesThenAnObject };
    const auto walk = [&](Read read) {
        std::vector<std::string> rows;
        ORVIterator it = w->GetIterator(KXString(), u"ID", 100);
        const size_t threads = ThreadsOfProcess();
        for (ORVStatus step = it.GetNext(); !step.Is(3051); step = it.GetNext()) {
            if (!step.IsOk()) {
                rows.push_back(step.Is(3049) ? "3049" : TextOf(step));
                continue;
            }
            if (read != Read::Objects && rows.size() == 500) {
                EXPECT_LE(ThreadsOfProcess(), threads);
            }
            const bool object =
                read == Read::Objects || (read == Read::ValuesThenAnObject && rows.size() == 300);
            std::string row;
            for (uint32_t i = 0; i < w->GetNbAttribute(); ++i) {
                const ORVData value = object ? it.GetObject().GetData(i) : it.GetData(i);
                row += std::to_string(value.GetType()) + ":" + U8(value.AsString(u"")) + ";";
                if (object) {
                    EXPECT_EQ(it.GetData(i), value) << rows.size() << " " << i;
                }
            }
            rows.push_back(row);
        }
        return rows;
    };
    const std::vector<std::string> objects = walk(Read::Objects);
    ASSERT_EQ(objects.size(), static_cast<size_t>(kRows));
    // ID 7: its NAME is Null.
    EXPECT_TRUE(objects[6].ends_with(";" + std::to_string(ORV::Null) + ":;")) << objects[6];
    EXPECT_EQ(walk(Read::Values), objects);
    EXPECT_EQ(walk(Read::ValuesThenAnObject), objects);
}

// A plug-in's walk of a SELECT of its own makes each row's object through its hook, with the row's
// fields past the class's columns: the rows taken on the caller's thread (the one the reading ahead
// starts at among them) and those read ahead alike, and a caller that reads values alone gets the
// hook's objects' values.
TEST_P(ReadAhead, APlugInsHookMakesEachRowsObjectFromItsFields) {
    // Its NAME is the text of the field past the class's columns.
    class Tagged final : public OleDBIterator {
    public:
        explicit Tagged(OleDBClass& owner)
            : OleDBIterator(owner, u"select ID, N, NAME, 'x' || (ID * 7) from W order by ID", 100,
                            {.streamed = true}),
              owner_(owner) {}

    protected:
        ORVObject vObjectOfRow(ORVObject row, std::span<const orvado::Value> fields) const override {
            std::vector<ORVData> values{row.GetData(0u), row.GetData(1u), ORVData(fields[3].ToText().c_str())};
            return owner_.NewRowObject(std::move(values))->NewObject();
        }

    private:
        OleDBClass& owner_;
    };
    for (const bool objects : {true, false}) {
        ORVIterator it(new Tagged(static_cast<OleDBClass&>(*w)));
        int rows = 0;
        for (ORVStatus step = it.GetNext(); !step.Is(3051); step = it.GetNext(), ++rows) {
            const int id = rows + 1;
            if (Unconvertible(id)) {
                EXPECT_TRUE(step.Is(3049)) << id;
                continue;
            }
            ASSERT_TRUE(step.IsOk()) << id << " " << TextOf(step);
            const std::string tag = "x" + std::to_string(id * 7);
            if (objects) {
                EXPECT_EQ(U8(it.GetObject().GetData(2u).AsString()), tag);
            }
            EXPECT_EQ(it.GetData(u"ID").AsInteger(), id);
            EXPECT_EQ(U8(it.GetData(u"NAME").AsString()), tag) << objects;
        }
        EXPECT_EQ(rows, kRows);
    }
}

INSTANTIATE_TEST_SUITE_P(OleDB, ReadAhead,
                         ::testing::Values(Db::SQLite, Db::SQLiteOdbc, Db::Postgres, Db::PostgresOdbc),
                         adotest::ParamName);

// A step that the database fails (an overflow in the view's expression) ends the walk with its cause,
// and the steps after it answer the same, whether the row is read on the caller's thread or ahead.
TEST(OleDBReadAhead, ADatabaseErrorMidWalkIsAnsweredAtItsRow) {
    // The ODBC driver reads the whole result when the SELECT runs, and fails there.
    adotest::TestDatabase db(Db::SQLite);
    orvado::Connection conn = db.Connect();
    conn.Execute(u"create table V0 (ID integer not null primary key, N bigint)");
    conn.Execute(u"create view V as select ID, abs(N) as N from V0");
    std::vector<std::vector<std::string>> outcomes;
    for (const int failing : {30, 700}) {
        SCOPED_TRACE("failing row " + std::to_string(failing));
        conn.Execute(u"delete from V0");
        conn.Execute(
            u"insert into V0 with recursive c(x) as (select 1 union all select x + 1 from c where x < 1000) "
            u"select x, case when x = " +
            orvado::FromUtf8(std::to_string(failing)) + u" then -9223372036854775808 else x end from c");
        AdapterRef ref;
        KXSmartPtr<OleDBConnection> c = oledbtest::Connect(*ref.adapter, db);
        ORVIterator it = c->GetClassP(u"V")->GetIterator(KXString(), u"ID", 100);
        for (int id = 1; id < failing; ++id) {
            ASSERT_TRUE(it.GetNext().IsOk()) << id;
            ASSERT_EQ(it.GetData(u"ID").AsInteger(), id);
        }
        std::vector<std::string> after;
        for (int i = 0; i < 3; ++i) {
            const ORVStatus step = it.GetNext();
            EXPECT_TRUE(step.IsError() && !step.Is(3049) && !step.Is(3051)) << TextOf(step);
            after.push_back(TextOf(step));
        }
        EXPECT_NE(after[0].find("integer overflow"), std::string::npos) << after[0];
        outcomes.push_back(after);
        EXPECT_TRUE(it.Reset().IsOk());
        ASSERT_TRUE(it.GetNext().IsOk());
        EXPECT_EQ(it.GetData(u"ID").AsInteger(), 1);
        it = ORVIterator();
        c->Close();
    }
    // The texts name the source files and lines where they were made; those are the same too.
    EXPECT_EQ(outcomes[0], outcomes[1]);
    ORVAdapter::gGetError(true);
}
