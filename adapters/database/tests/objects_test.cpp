// Reading, saving and deleting rows through the adapter's classes, alone and in write batches, on
// SQLite and PostgreSQL.
#include <gtest/gtest.h>

#include <algorithm>

#include "OleDBTestConnection.h"
#include "hooks/ORVUserExit.h"
#include "model/ORVTransaction.h"
#include "status/ORVStatus.h"

using namespace orvoledb;
using adotest::BothDatabases;
using adotest::Db;
using adotest::SqliteOnly;
using oledbtest::AdapterRef;
using oledbtest::SqlCapture;
using oledbtest::TextOf;
using oledbtest::U8;
using oledbtest::Upper;

namespace {

// The first status of the tree that carries "SQL Statement", as upper-case text.
std::string StatementOf(const ORVStatus& status) {
    // Values are raised to upper case along with names, so a saved 'x' appears as 'X' in the
    // expected statements.
    return Upper(U8(status.GetContext(u"SQL Statement").AsString()));
}

KXDateTime Local(const char16_t* text) {
    return KXDateTime(KXString(text), KXDateTime::localTimeZone);
}

// Fixture for tests that need table T. The adapter's connection c and its class t do the work
// under test, while conn prepares the data and checks the rows from outside the adapter.
class Objects : public oledbtest::AdapterTest {
protected:
    void SetUp() override {
        // The base must be set up first, because conn is used right after it. T is created before
        // Open, so that the class can be found.
        AdapterTest::SetUp();
        conn.Execute(
            u"create table T (ID integer not null primary key, NAME varchar(40), AGE integer, "
            u"F double precision, D timestamp, B boolean)");
        t = Open(u"T");
        ASSERT_NE(t, nullptr);
    }

    // Sets ID and NAME only and does not save. AGE, F, D and B stay unwritten, which is why the
    // expected inserts of such an object name just two columns.
    ORVObject New(int id, const char16_t* name) {
        ORVObject o = t->NewObject();
        EXPECT_TRUE(o.SetData(u"ID", ORVData(id)).IsOk());
        EXPECT_TRUE(o.SetData(u"NAME", ORVData(name)).IsOk());
        return o;
    }
    // Counts through conn and not through c, so rows that still wait in a batch of c are not
    // included.
    int64_t Rows(const char16_t* table = u"T") {
        orvado::Recordset rs = conn.Execute(u"select count(*) from " + std::u16string(table));
        return rs[0].GetValue().AsInt();
    }
    // Steps to the end, marked by 3051, and collects the IDs in reading order. Another failure is
    // reported and ends the loop, since a status that never becomes 3051 would otherwise keep it
    // running.
    std::vector<int> Ids(ORVIterator& it) {
        std::vector<int> ids;
        for (ORVStatus step = it.GetNext(); !step.Is(3051); step = it.GetNext()) {
            EXPECT_TRUE(step.IsOk()) << TextOf(step);
            if (!step.IsOk()) {
                break;
            }
            ids.push_back(it.GetData(u"ID").AsInteger());
        }
        return ids;
    }

    ORVClass* t = nullptr;
};

}  // namespace

TEST_P(Objects, ANewObjectIsInsertedWithItsModifiedValuesAsLiterals) {
    conn.Execute(u"create table P (NAME varchar(40), AGE integer)");
    // P was created after the fixture's connection was opened, so its class is taken from a second
    // connection.
    KXSmartPtr<OleDBConnection> again = oledbtest::Connect(*ref.adapter, *db, u"again");
    ORVObject o = again->GetClassP(u"P")->NewObject();
    o.SetData(u"NAME", ORVData(u"O'Neil"));
    o.SetData(u"AGE", ORVData(42));
    // Capturing starts just before the save, so the one text expected below is the insert itself.
    SqlCapture sql;
    const ORVStatus saved = o.Save();
    ASSERT_TRUE(saved.IsOk()) << TextOf(saved);
    ASSERT_EQ(sql.texts.size(), 1u);
    // Names as the catalogue spells them, quoted: PostgreSQL reports the ones it folded to lower case.
    if (Sqlite()) {
        EXPECT_EQ(sql.texts[0], "insert into \"P\" (\"NAME\", \"AGE\") values (\'O\'\'Neil\', 42)");
    } else {
        EXPECT_EQ(sql.texts[0], "insert into \"p\" (\"name\", \"age\") values (\'O\'\'Neil\', 42)");
    }
    // After a successful save the object counts as stored: neither new nor modified.
    EXPECT_FALSE(o.IsNew());
    EXPECT_FALSE(o.IsModified());
    again->Close();
}

// Each date of a batched row goes to its own column, however many the row has, a null among them.
TEST_P(Objects, EveryDateOfABatchedRowKeepsItsColumn) {
    conn.Execute(
        u"create table DATES (ID integer not null primary key, D1 timestamp, D2 timestamp, D3 timestamp, "
        u"D4 timestamp)");
    c->Close();  // the class of the new table comes with a new connection
    ORVClass* dates = Open(u"DATES");
    const char16_t* const kColumns[] = {u"D1", u"D2", u"D3", u"D4"};
    ASSERT_NE(dates, nullptr);
    // The dates cover a second before the epoch, two days on which European zones change their
    // clocks, and a year beyond the range of a 32-bit time. All four differ, so a value that lands
    // in the wrong column is noticed.
    const std::vector<KXDateTime> written = {Local(u"1969/12/31 23:59:59"), Local(u"2024/03/31 03:00:00"),
                                             Local(u"2024/10/27 02:30:00"), Local(u"2100/01/01 00:00:01")};
    {
        ORVTransaction write(u"w", c.GetPtr(), ORV::Commit);
        ASSERT_TRUE(write.IsActive());
        for (int id = 1; id <= 2; ++id) {
            // Puts the saves that follow into the write batch. Here it is called for each row;
            // other tests call it once for several saves.
            c->IncObjectGroup();
            ORVObject o = dates->NewObject();
            o.SetData(u"ID", ORVData(id));
            for (uint32_t i = 0; i < written.size(); ++i) {
                // Row 2 leaves its second date null.
                const ORVData value =
                    id == 2 && i == 1 ? ORVData(int64_t{0}, ORV::Null) : ORVData(written[i]);
                o.SetData(kColumns[i], value);
            }
            // Success here means only that the write was accepted. What the database says about it
            // comes with the commit.
            ASSERT_TRUE(o.Save().IsOk());
        }
        ASSERT_TRUE(write.Commit().IsOk());
    }
    // Sorted by ID, so that the loop can match the first row read with id 1 and the second with id
    // 2.
    ORVIterator it = dates->GetIterator(KXString(), u"ID", 10);
    for (int id = 1; id <= 2; ++id) {
        ASSERT_TRUE(it.GetNext().IsOk());
        ORVObject o = it.GetObject();
        for (uint32_t i = 0; i < written.size(); ++i) {
            const ORVData value = o.GetData(kColumns[i]);
            if (id == 2 && i == 1) {
                EXPECT_TRUE(value.IsNull());
            } else {
                EXPECT_EQ(value.AsDateTime().GetTime_t(), written[i].GetTime_t()) << id << " D" << i + 1;
            }
        }
    }
}

TEST_P(Objects, ValuesAreWrittenAndReadBackExactly) {
    struct Row {
        int id;
        const char16_t* name;
        double f;
        KXDateTime d;
        bool b;
    };
    // Each row holds values that are easily damaged on the way: quotes and backslashes, letters
    // outside ASCII, doubles that need up to 17 digits, and dates outside the range of a 32-bit
    // time. For example, 0.30000000000000004 turns into 0.3 when written with 15 digits.
    const Row rows[] = {
        {1, u"it's a \\ backslash", 0.30000000000000004, Local(u"1901/02/03 04:05:06"), true},
        {2, u"\\'", 1e-7, Local(u"2100/12/31 23:59:59"), false},
        {3, u"", 1.2345678901234567e300, Local(u"1969/12/31 23:59:59"), true},
        {4, u"Grüße", -0.1, Local(u"2040/01/01 00:00:00"), false},
    };
    // AGE is left out on purpose; it is expected to read back as null.
    auto fill = [&](ORVObject& o, const Row& r) {
        o.SetData(u"F", ORVData(r.f));
        o.SetData(u"D", ORVData(r.d));
        o.SetData(u"B", ORVData(r.b));
    };
    // Rows 1 and 2 each alone; 3 and 4 in a write batch, whose saves wait for the commit.
    for (int i = 0; i < 2; ++i) {
        ORVObject o = New(rows[i].id, rows[i].name);
        fill(o, rows[i]);
        ASSERT_TRUE(o.Save().IsOk());
    }
    {
        ORVStatus ended;
        ORVTransaction write(u"w", c.GetPtr(), ORV::Commit, &ended);
        ASSERT_TRUE(write.IsActive());
        for (int i = 2; i < 4; ++i) {
            c->IncObjectGroup();
            ORVObject o = New(rows[i].id, rows[i].name);
            fill(o, rows[i]);
            ASSERT_TRUE(o.Save().IsOk());
        }
        // Four rows are saved by now, but conn finds only the two that were saved alone.
        EXPECT_EQ(Rows(), 2) << "the batch waits for its commit";
        ASSERT_TRUE(write.Commit().IsOk());
    }
    ORVIterator it = t->GetIterator(KXString(), u"ID", 10);
    for (const Row& r : rows) {
        ASSERT_TRUE(it.GetNext().IsOk());
        ORVObject o = it.GetObject();
        EXPECT_EQ(o.GetData(u"ID").AsInteger(), r.id);
        EXPECT_EQ(U8(o.GetData(u"NAME").AsString()), U8(KXString(r.name))) << r.id;
        // The SQLite ODBC driver reads doubles with 15 digits; the layer's own client reads them all.
        if (GetParam() != Db::SQLiteOdbc) {
            // Compared for exact equality, because a double written with enough digits reads back
            // as the same double.
            EXPECT_EQ(o.GetData(u"F").AsFloat(), r.f) << r.id;
        }
        // Compared as points in time, so a shift by the time zone in either direction would show.
        EXPECT_EQ(o.GetData(u"D").AsDateTime().GetTime_t(), r.d.GetTime_t()) << r.id;
        EXPECT_EQ(o.GetData(u"B").AsBoolean(), r.b) << r.id;
        EXPECT_TRUE(o.GetData(u"AGE").IsNull());
        // Found again by its key, float and date keys included.
        std::vector<ORVData> key{ORVData(r.id)};
        EXPECT_TRUE(t->GetObject(0, key).IsValid()) << r.id;
        // The literals of a condition find the row: no digits or seconds are lost on the way.
        const std::u16string byValues = u"F = " + *OleDBLiteral(c->SqlForm(), ORVData(r.f)) + u" AND D = " +
                                        *OleDBLiteral(c->SqlForm(), ORVData(r.d));
        // Both conditions are needed to hit the row. A literal that lost a digit of F or a second
        // of D would give 0 and not 1.
        EXPECT_EQ(t->vGetCount(KXString(byValues)), 1) << adotest::U8(byValues);
    }
    // The four rows are all there is; a row written twice would show up here.
    EXPECT_TRUE(it.GetNext().Is(3051));
}

TEST_P(Objects, TheIteratorStartsAgainAfterTheEndAndOnReset) {
    // On an empty table the first step already reports the end.
    ORVIterator empty = t->GetIterator(0);
    EXPECT_TRUE(empty.GetNext().Is(3051));
    for (int id = 1; id <= 3; ++id) {
        ASSERT_TRUE(New(id, u"n").Save().IsOk());
    }
    ORVIterator it = t->GetIterator(KXString(), u"ID", 2);
    EXPECT_EQ(Ids(it), (std::vector<int>{1, 2, 3}));
    // After 3051 the SELECT runs again.
    ASSERT_TRUE(it.GetNext().IsOk());
    // The pass that follows the end begins with the first row again, not with the row after the
    // last.
    EXPECT_EQ(it.GetData(u"ID").AsInteger(), 1);
    ASSERT_TRUE(it.GetNext().IsOk());
    EXPECT_EQ(it.GetData(u"ID").AsInteger(), 2);
    // Called after row 2 of 3, so the full list below proves that a reset in mid-pass goes back to
    // the start and does not continue with row 3.
    EXPECT_TRUE(it.Reset().IsOk());
    EXPECT_EQ(Ids(it), (std::vector<int>{1, 2, 3}));
    ORVIterator filtered = t->GetIterator(u"ID >= 2", u"ID desc", 0);
    // Both the condition and the descending order are applied: row 1 is left out and 3 comes
    // before 2.
    EXPECT_EQ(Ids(filtered), (std::vector<int>{3, 2}));
    EXPECT_EQ(t->vGetCount(u"ID >= 2"), 2);
    EXPECT_EQ(t->vGetCount(KXString()), 3);
    // A condition the database refuses: -1, and the cause is kept.
    ORVAdapter::gGetError(true);
    // The count has no status to return, so -1 sets a failure apart from 0 matching rows, and the
    // cause has to be fetched from the adapter.
    EXPECT_EQ(t->vGetCount(u"NOSUCHCOLUMN = 1"), -1);
    EXPECT_TRUE(ORVAdapter::gGetError(true).Is(3016));
    // Creating the iterator reports nothing; the refusal arrives with the first step.
    ORVIterator refused = t->GetIterator(u"NOSUCHCOLUMN = 1", 10);
    EXPECT_TRUE(refused.GetNext().Is(3016));
}

TEST_P(Objects, ARowThatCannotBecomeItsValuesFailsAloneAndTheNextIsRead) {
    // Beyond the data model's 64-bit Integer.
    conn.Execute(u"create table W (ID integer not null primary key, N numeric(30, 0))");
    conn.Execute(u"insert into W values (1, 10)");
    // This is 10 to the power of 26, while a signed 64-bit integer ends near 9.2 times 10 to the
    // power of 18. The rows around it hold 10 and 30, which fit.
    conn.Execute(u"insert into W values (2, 100000000000000000000000000)");
    conn.Execute(u"insert into W values (3, 30)");
    KXSmartPtr<OleDBConnection> again = oledbtest::Connect(*ref.adapter, *db, u"again");
    ORVClass* w = again->GetClassP(u"W");
    // The failure tested here depends on this mapping: numeric(30, 0) becomes Integer in the model
    // although the column can hold larger numbers.
    ASSERT_EQ(w->GetAttribute(1).GetType(), ORV::Integer);
    ORVIterator it = w->GetIterator(KXString(), u"ID", 10);
    ASSERT_TRUE(it.GetNext().IsOk());
    EXPECT_EQ(it.GetData(u"N").AsInteger(), 10);
    const ORVStatus failed = it.GetNext();
    EXPECT_TRUE(failed.Is(3049)) << TextOf(failed);
    EXPECT_TRUE(failed.Is(3016)) << TextOf(failed);
    EXPECT_NE(Upper(TextOf(failed)).find("OF THE FIELD N CANNOT BECOME INTEGER"), std::string::npos) << TextOf(failed);
    // After a failed step there is no current object, so the values of row 1 cannot be mistaken
    // for those of row 2.
    EXPECT_FALSE(it.GetObject().IsValid());
    // The iterator has moved past the bad row: the next step gives row 3 and does not try row 2
    // again.
    ASSERT_TRUE(it.GetNext().IsOk());
    EXPECT_EQ(it.GetData(u"ID").AsInteger(), 3);
    EXPECT_EQ(it.GetData(u"N").AsInteger(), 30);
    EXPECT_TRUE(it.GetNext().Is(3051));
    again->Close();
}

// SQLite stores a text in a numeric column when it cannot convert it. Row 1 therefore fails on N
// and row 2 on F, and row 3 must still be read with both values.
TEST_P(SqliteOnly, ATextInANumberColumnFailsItsRowOnly) {
    adotest::TestDatabase db(GetParam());
    orvado::Connection conn = db.Connect();
    conn.Execute(u"create table W (ID integer not null primary key, N integer, F double precision)");
    conn.Execute(u"insert into W values (1, 'abc', 1.5)");
    conn.Execute(u"insert into W values (2, 2, 'x')");
    conn.Execute(u"insert into W values (3, 3, 3.5)");
    AdapterRef ref;
    KXSmartPtr<OleDBConnection> c = oledbtest::Connect(*ref.adapter, db);
    ORVIterator it = c->GetClassP(u"W")->GetIterator(KXString(), u"ID", 10);
    EXPECT_TRUE(it.GetNext().Is(3049));
    EXPECT_TRUE(it.GetNext().Is(3049));
    ASSERT_TRUE(it.GetNext().IsOk());
    EXPECT_EQ(it.GetData(u"N").AsInteger(), 3);
    EXPECT_EQ(it.GetData(u"F").AsFloat(), 3.5);
    EXPECT_TRUE(it.GetNext().Is(3051));
    c->Close();
    ORVAdapter::gGetError(true);
}

TEST_P(Objects, SavingAnUnmodifiedObjectWarnsAndWritesNothing) {
    ASSERT_TRUE(New(1, u"a").Save().IsOk());
    // Read back by its key, the object holds stored values and no changes, unlike one that comes
    // from New.
    ORVObject o = t->GetObject(0, ORVData(1));
    ASSERT_TRUE(o.IsValid());
    SqlCapture sql;
    const ORVStatus saved = o.Save();
    EXPECT_TRUE(saved.IsWarning()) << TextOf(saved);
    EXPECT_TRUE(saved.Is(3064));
    // The warning is given without sending a statement to the database.
    EXPECT_TRUE(sql.texts.empty());
}

TEST_P(Objects, AnUpdateWhoseRowIsGoneFailsWithTheWholeStatement) {
    ASSERT_TRUE(New(1, u"a").Save().IsOk());
    ASSERT_TRUE(New(2, u"b").Save().IsOk());
    // Both objects are read while their rows exist. The delete below goes through conn, so neither
    // object learns that its row is gone.
    ORVObject alone = t->GetObject(0, ORVData(1));
    ORVObject batched = t->GetObject(0, ORVData(2));
    ASSERT_TRUE(alone.IsValid() && batched.IsValid());
    conn.Execute(u"delete from T");

    alone.SetData(u"NAME", ORVData(u"x"));
    const ORVStatus failed = alone.Save();
    // The statement itself is valid, but it matches no row, and an update that changes nothing
    // counts as an error.
    EXPECT_TRUE(failed.IsError());
    EXPECT_EQ(StatementOf(failed), "UPDATE \"T\" SET \"NAME\" = \'X\' WHERE \"ID\" = 1");
    // The change is still marked as unsaved after the failure, so it is not taken for stored.
    EXPECT_TRUE(alone.IsModified());

    // In a write batch the failure comes with the commit, which writes nothing.
    ASSERT_TRUE(New(3, u"c").Save().IsOk());
    ORVTransaction write(u"w", c.GetPtr(), ORV::Rollback);
    c->IncObjectGroup();
    ASSERT_TRUE(New(4, u"d").Save().IsOk());
    batched.SetData(u"AGE", ORVData(5));
    // The queued update succeeds at this point, although its row is already gone; only the commit
    // can notice.
    ASSERT_TRUE(batched.Save().IsOk());
    const ORVStatus committed = write.Commit();
    EXPECT_TRUE(committed.IsError());
    EXPECT_TRUE(committed.Is(3085));
    EXPECT_EQ(StatementOf(committed), "UPDATE \"T\" SET \"AGE\" = 5 WHERE \"ID\" = 2");
    // Only row 3 is left, which was saved before the transaction. Row 4 was a valid insert, but it
    // goes with the failed batch.
    EXPECT_EQ(Rows(), 1);
}

TEST_P(Objects, ARolledBackTransactionLeavesNoRow) {
    // The first pass writes each save directly, the second queues them. Both must look the same to
    // a reader and leave nothing behind.
    for (bool batch : {false, true}) {
        // Opened with ORV::Commit, so the test also shows that an explicit Rollback decides over
        // that setting.
        ORVTransaction write(u"w", c.GetPtr(), ORV::Commit);
        ASSERT_TRUE(write.IsActive());
        if (batch) {
            c->IncObjectGroup();
        }
        ASSERT_TRUE(New(1, u"a").Save().IsOk());
        ASSERT_TRUE(New(2, u"b").Save().IsOk());
        // Reads on the connection see the writes before them.
        EXPECT_EQ(t->vGetCount(KXString()), 2) << batch;
        ASSERT_TRUE(write.Rollback().IsOk());
        EXPECT_EQ(Rows(), 0) << batch;
        EXPECT_EQ(t->vGetCount(KXString()), 0) << batch;
    }
}

// A restart's commit begins the next transaction in the same go unless a hook on the connection may
// run between them. Either way the restart reports the same: the commit's rows and a new transaction,
// or the commit's refusal and what the begin after it met.
TEST_P(Objects, ARestartReportsTheSameWhetherItsCommitBeginsTheNextTransactionOrNot) {
    // The deferred reference is checked at the commit and not at the insert. A row with a missing
    // parent can thus be inserted without complaint and make the restart fail.
    conn.Execute(
        u"create table R (ID integer primary key, PARENT integer references R (ID) deferrable "
        u"initially deferred)");
    // Overrides nothing: being registered on the connection is enough to count as a hook that may
    // run.
    class Bystander : public ORVConnectionUE {};
    // Turns a status tree into one text with the number, line and message of each member in order,
    // so that comparing two strings compares the whole report.
    const auto Members = [](const ORVStatus& status) {
        std::string text;
        for (uint32_t i = 0; i < status.GetNbStatus(); ++i) {
            const ORVStatus member = status.Get(static_cast<int32_t>(i));
            text += std::to_string(member.GetVal()) + " line " + std::to_string(member.GetLine()) + " " +
                    U8(member.GetMsg()) + "\n";
        }
        return text;
    };
    struct Outcome {
        std::string refused;
        bool active = false;
        int64_t rows = 0;
    };
    // Indexed by the loop's flag: 0 is the pass without a hook, 1 the pass with it.
    Outcome outcomes[2];
    for (const bool hooked : {false, true}) {
        SCOPED_TRACE(hooked ? "a hook on the connection" : "no hook");
        conn.Execute(u"delete from R");
        Bystander bystander;
        if (hooked) {
            // Registered before the transaction starts, so that the hook is in place for both
            // restarts.
            c->UE().Advise(&bystander);
        }
        {
            ORVTransaction write(u"w", c.GetPtr(), ORV::Commit);
            ASSERT_TRUE(write.IsActive());
            c->Execute(u"insert into R values (1, null)");
            const ORVStatus restarted = write.Restart();
            EXPECT_TRUE(restarted.IsOk()) << TextOf(restarted);
            EXPECT_TRUE(write.IsActive());
            EXPECT_TRUE(c->Database().InTransaction());
            EXPECT_EQ(Rows(u"R"), 1);
            // No row 99 exists, so the commit inside the next restart is refused.
            c->Execute(u"insert into R values (2, 99)");
            const ORVStatus refused = write.Restart();
            EXPECT_TRUE(refused.IsError());
            // Taken before the cleanup below, which would change whether the transaction is
            // active.
            outcomes[hooked] = {Members(refused), write.IsActive(), Rows(u"R")};
            if (write.IsActive()) {
                write.Rollback();
            }
        }
        // The transaction object is gone by now, but the database may still be in a transaction.
        // Ending it here keeps it out of the next pass, which deletes from R through conn.
        if (c->Database().InTransaction()) {
            c->Database().RollbackTrans();
        }
        if (hooked) {
            // The hook object lives for one pass only, so it has to be taken off the connection
            // before it is destroyed.
            c->UE().UnAdvise(&bystander);
        }
    }
    EXPECT_EQ(outcomes[1].refused, outcomes[0].refused);
    EXPECT_EQ(outcomes[1].active, outcomes[0].active);
    // Row 1 was committed by the first restart and stays; row 2 was refused with its commit.
    EXPECT_EQ(outcomes[0].rows, 1);
    EXPECT_EQ(outcomes[1].rows, 1);
}

TEST_P(Objects, AFailedWriteInABatchFailsItsCommitAndNamesItsStatement) {
    ORVTransaction write(u"w", c.GetPtr(), ORV::Rollback);
    c->IncObjectGroup();
    ASSERT_TRUE(New(1, u"a").Save().IsOk());
    // The same ID again: the save is accepted, because the database has not yet been asked about
    // it.
    ASSERT_TRUE(New(1, u"duplicate").Save().IsOk());
    ASSERT_TRUE(New(2, u"b").Save().IsOk());
    const ORVStatus committed = write.Commit();
    EXPECT_TRUE(committed.Is(3016)) << TextOf(committed);
    EXPECT_TRUE(committed.Is(3059)) << TextOf(committed);
    // The statement named is the one of the second save, with its values filled in, although two
    // other inserts belong to the same batch.
    EXPECT_EQ(StatementOf(committed), "INSERT INTO \"T\" (\"ID\", \"NAME\") VALUES (1, \'DUPLICATE\')");
    // The valid rows, one queued before and one after the duplicate, are gone as well.
    EXPECT_EQ(Rows(), 0);
    // Outside a write batch the same save fails at once.
    ASSERT_TRUE(New(1, u"a").Save().IsOk());
    const ORVStatus alone = New(1, u"again").Save();
    EXPECT_TRUE(alone.Is(3016));
    EXPECT_EQ(StatementOf(alone), "INSERT INTO \"T\" (\"ID\", \"NAME\") VALUES (1, \'AGAIN\')");
}

// A hook may change an object after its save: the queued write keeps what was saved, however late
// the batch reads it (on PostgreSQL as the rows stream, and again for the rows of a failed piece).
TEST_P(Objects, AQueuedWriteKeepsTheValuesOfItsSave) {
    for (const bool failing : {false, true}) {
        conn.Execute(u"delete from T");
        ORVTransaction write(u"w", c.GetPtr(), ORV::Rollback);
        c->IncObjectGroup();
        std::vector<ORVObject> saved;
        // There are enough rows that the batch cannot be judged by its first few, and the faulty
        // one in the second pass lies far from the start.
        for (int id = 1; id <= 200; ++id) {
            const std::u16string name = u"n" + orvado::FromUtf8(std::to_string(id));
            // In the failing pass row 150 takes the ID of row 1 but keeps its own name and age, so
            // the reported statement can be traced back to it.
            ORVObject o = New(failing && id == 150 ? 1 : id, name.c_str());
            o.SetData(u"AGE", ORVData(id));
            ASSERT_TRUE(o.Save().IsOk());
            // Changes both values after the save without saving again. Neither 'changed' nor -1
            // may reach the table or the reported statement.
            o.SetData(u"NAME", ORVData(u"changed"));
            o.SetData(u"AGE", ORVData(-1));
            saved.push_back(o);
        }
        const ORVStatus committed = write.Commit();
        if (failing) {
            EXPECT_TRUE(committed.Is(3016)) << TextOf(committed);
            EXPECT_EQ(StatementOf(committed), "INSERT INTO \"T\" (\"ID\", \"NAME\", \"AGE\") VALUES (1, \'N150\', 150)");
            EXPECT_EQ(Rows(), 0);
            continue;
        }
        ASSERT_TRUE(committed.IsOk()) << TextOf(committed);
        EXPECT_EQ(Rows(), 200);
        // Checks all rows in one query, as each row's name and age follow from its ID: row 7 must
        // hold n7 and 7. A row with changed or swapped values would lower the count.
        orvado::Recordset same =
            conn.Execute(u"select count(*) from T where AGE = ID and NAME = 'n' || cast(ID as varchar(10))");
        EXPECT_EQ(same[0].GetValue().AsInt(), 200);
    }
}

// A column dropped after the class was read: the database refuses the statement of the saves that
// write it. The commit fails naming such a save's statement, and no row of the batch stays.
TEST_P(Objects, ABatchedStatementTheDatabaseRefusesFailsTheCommit) {
    // The class t was read before this, so it still has AGE and accepts values for it.
    conn.Execute(u"alter table T drop column AGE");
    ORVTransaction write(u"w", c.GetPtr(), ORV::Rollback);
    c->IncObjectGroup();
    // Rows 1 and 4 do not write AGE, so their insert is valid. They show that good statements on
    // either side of the refused one are undone too.
    ASSERT_TRUE(New(1, u"a").Save().IsOk());
    for (int id : {2, 3}) {
        ORVObject o = New(id, u"b");
        o.SetData(u"AGE", ORVData(id));
        ASSERT_TRUE(o.Save().IsOk());
    }
    ASSERT_TRUE(New(4, u"c").Save().IsOk());
    const ORVStatus committed = write.Commit();
    EXPECT_TRUE(committed.IsError()) << TextOf(committed);
    // Rows 2 and 3 share the refused statement; the first of them is named.
    EXPECT_EQ(StatementOf(committed), "INSERT INTO \"T\" (\"ID\", \"NAME\", \"AGE\") VALUES (2, \'B\', 2)")
        << TextOf(committed);
    EXPECT_EQ(Rows(), 0);
}

// Saves of one class share a statement by their shape (insert or update, the attributes written),
// whatever order they come in: each row gets its own values, and each text is bound once.
TEST_P(Objects, SavesOfManyShapesInOneBatchEachWriteTheirRow) {
    ASSERT_TRUE(New(1, u"a").Save().IsOk());
    ASSERT_TRUE(New(2, u"b").Save().IsOk());
    ORVObject one = t->GetObject(0, ORVData(1));
    ORVObject two = t->GetObject(0, ORVData(2));
    ASSERT_TRUE(one.IsValid() && two.IsValid());
    ORVTransaction write(u"w", c.GetPtr(), ORV::Rollback);
    c->IncObjectGroup();
    // Capturing starts after rows 1 and 2 were inserted and read, so those inserts are not counted
    // below.
    SqlCapture sql;
    ORVObject withAge = New(4, u"d");
    withAge.SetData(u"AGE", ORVData(40));
    // Made without New, so NAME is never set and the insert lists only ID and AGE.
    ORVObject noName = t->NewObject();
    noName.SetData(u"ID", ORVData(5));
    noName.SetData(u"AGE", ORVData(50));
    one.SetData(u"NAME", ORVData(u"x"));
    two.SetData(u"AGE", ORVData(7));
    ORVObject nullName = New(6, u"f");
    // An attribute set to null still counts as written. This save therefore has the same shape as
    // row 3, with ID and NAME, and shares its statement.
    nullName.SetData(u"NAME", ORVData(0, ORV::Null));
    // Inserts and updates are mixed on purpose, so that saves of the same shape do not all stand
    // next to each other.
    for (ORVObject* o : {&withAge, &one, &noName, &two, &nullName}) {
        ASSERT_TRUE(o->Save().IsOk());
    }
    ASSERT_TRUE(New(3, u"c").Save().IsOk());
    ASSERT_TRUE(write.Commit().IsOk());

    std::vector<std::string> rows;
    for (orvado::Recordset rs = conn.Execute(u"select ID, NAME, AGE from T order by ID"); !rs.Eof();
         rs.MoveNext()) {
        rows.push_back(orvado::ToUtf8(rs[0].GetValue().ToText() + u" " + rs[1].GetValue().ToText() + u" " +
                                      rs[2].GetValue().ToText()));
    }
    // Rows 1 and 2 show that an update leaves the other column alone: row 1 keeps its null AGE and
    // row 2 its name b.
    EXPECT_EQ(rows, (std::vector<std::string>{"1 x Null", "2 b 7", "3 c Null", "4 d 40", "5 Null 50",
                                              "6 Null Null"}));
    // Six saves make five statements, as rows 6 and 3 share one. The question marks show that
    // values are bound here, unlike the literals of a save made alone.
    for (const char* text : {"INSERT INTO \"T\" (\"ID\", \"NAME\", \"AGE\") VALUES (?, ?, ?)",
                             "UPDATE \"T\" SET \"NAME\" = ? WHERE \"ID\" = ?", "INSERT INTO \"T\" (\"ID\", \"AGE\") VALUES (?, ?)",
                             "UPDATE \"T\" SET \"AGE\" = ? WHERE \"ID\" = ?", "INSERT INTO \"T\" (\"ID\", \"NAME\") VALUES (?, ?)"}) {
        EXPECT_EQ(std::count_if(sql.texts.begin(), sql.texts.end(),
                                [&](const std::string& recorded) { return Upper(recorded) == text; }),
                  1)
            << text;
    }
}

TEST_P(Objects, DeletesWithAndWithoutACondition) {
    for (int id = 1; id <= 3; ++id) {
        ASSERT_TRUE(New(id, u"n").Save().IsOk());
    }
    SqlCapture sql;
    EXPECT_TRUE(t->DeleteObjects(u"ID = 1").IsOk());
    EXPECT_EQ(Rows(), 2);
    // Without a condition all remaining rows of the class are deleted.
    EXPECT_TRUE(t->DeleteObjects(KXString()).IsOk());
    EXPECT_EQ(Rows(), 0);
    ASSERT_GE(sql.texts.size(), 2u);
    // The caller's condition is passed on as written: the table name is quoted, but the ID in the
    // condition is not.
    EXPECT_EQ(Upper(sql.texts[0]), "DELETE FROM \"T\" WHERE ID = 1");
    // The failure is returned directly, while a count with the same condition gives only -1.
    EXPECT_TRUE(t->DeleteObjects(u"NOSUCHCOLUMN = 1").Is(3016));
    // One object by its key; a key without values deletes nothing.
    ASSERT_TRUE(New(5, u"n").Save().IsOk());
    EXPECT_TRUE(t->DeleteObject(0, {ORVData(5)}).IsOk());
    EXPECT_EQ(Rows(), 0);
}

TEST_P(Objects, TransactionsAndLocksThatCannotBeginHoldNothing) {
    // The database is in a transaction of its own: the layer refuses a nested begin.
    c->Database().BeginTrans();
    ORVTransaction refused(u"w", c.GetPtr(), ORV::Rollback);
    EXPECT_FALSE(refused.IsActive());
    EXPECT_TRUE(ORVAdapter::gGetError(true).Is(3016));
    // A transaction that did not begin must not remain registered as the current one.
    EXPECT_EQ(c->CurrentTransactionP(), nullptr);
    // The refused transaction did not end the one begun by hand, so it is ended here.
    c->Database().RollbackTrans();
    // Row locks exist on Oracle and SQL Server only.
    SqlCapture sql;
    // The lock is declined without a statement being sent, which the empty capture confirms.
    EXPECT_FALSE(c->vInstallLock(u"T", u"ID = 1"));
    EXPECT_TRUE(sql.texts.empty());
}

// Runs the fixture's tests on both databases, each by the layer's own client and by ODBC.
// GoogleTest also applies this to the tests of the fixture defined further down.
INSTANTIATE_TEST_SUITE_P(OleDB, Objects,
                         ::testing::Values(Db::SQLite, Db::SQLiteOdbc, Db::Postgres, Db::PostgresOdbc),
                         adotest::ParamName);

TEST_P(Objects, ALookUpByKeyWaitsForTheWritesOnlyWhenOneHoldsItsKey) {
    ORVTransaction write(u"w", c.GetPtr(), ORV::Rollback);
    c->IncObjectGroup();
    ASSERT_TRUE(New(1, u"a").Save().IsOk());
    // A reader without condition sees the batch's rows.
    ORVIterator all = t->GetIterator(KXString(), 10);
    // Row 1 has been sent to the database for this read but is not committed. Row 2, saved next,
    // is queued again.
    EXPECT_EQ(Ids(all), (std::vector<int>{1}));
    ASSERT_TRUE(New(2, u"b").Save().IsOk());
    SqlCapture sql;
    // No queued write holds key 5, so the answer does not depend on them and row 2 can go on
    // waiting. An INSERT among the captured texts would mean that it was sent too early.
    EXPECT_FALSE(t->GetObject(0, ORVData(5)).IsValid());
    for (const std::string& text : sql.texts) {
        EXPECT_EQ(Upper(text).find("INSERT"), std::string::npos) << text;
    }
    ORVObject found = t->GetObject(0, ORVData(1));
    ASSERT_TRUE(found.IsValid());
    EXPECT_EQ(U8(found.GetData(u"NAME").AsString()), "a");
    found.SetData(u"NAME", ORVData(u"b"));
    ASSERT_TRUE(found.Save().IsOk());
    // Now a queued update holds key 1, so the look-up has to see it; reading past the queue would
    // still give a.
    EXPECT_EQ(U8(t->GetObject(0, ORVData(1)).GetData(u"NAME").AsString()), "b");
    EXPECT_TRUE(write.Commit().IsOk());
    EXPECT_EQ(Rows(), 2);
}

TEST_P(Objects, AReaderByForeignKeySeesTheBatchsRows) {
    oledbtest::CreateCustomersAndOrders(conn);
    // The customer has to exist before the order that refers to it, and is written through conn
    // outside the batch.
    conn.Execute(u"insert into CUSTOMER values (1, 10, 'A')");
    // Connected after the two tables were created, so that their classes are known to it.
    KXSmartPtr<OleDBConnection> again = oledbtest::Connect(*ref.adapter, *db, u"again");
    ORVClass* orders = again->GetClassP(u"ORDERS");
    ORVTransaction write(u"w", again.GetPtr(), ORV::Rollback);
    again->IncObjectGroup();
    ORVObject order = orders->NewObject();
    order.SetData(u"ORDERNO", ORVData(7));
    order.SetData(u"CUSTID", ORVData(1));
    ASSERT_TRUE(order.Save().IsOk());
    // Builds the condition from the first foreign key of ORDERS and the value 1, so the children
    // are searched by CUSTID and not by their own key.
    const KXString byCustomer = orders->ConditionFromForeignKey(0, {ORVData(1)});
    ORVIterator children = orders->GetIterator(byCustomer, 10);
    // The order is only saved in the open batch. The search must find it all the same, although
    // its condition does not name the key of the queued row.
    ASSERT_TRUE(children.GetNext().IsOk()) << U8(byCustomer);
    EXPECT_EQ(children.GetData(u"ORDERNO").AsInteger(), 7);
    EXPECT_TRUE(write.Rollback().IsOk());
    again->Close();
}

TEST_P(Objects, PostgresTakesBackslashesAsTheyAreWhateverTheSessionSaid) {
    if (Sqlite()) {
        GTEST_SKIP() << "PostgreSQL only";
    }
    // The session starts with backslashes as escapes; the connection turns that off.
    std::u16string settings = db->ConnectionString();
    // Finds the brace that closes the settings block, so that the new command lands inside it as
    // the last one. If there is no such block, both searches give npos and the assertion below
    // stops the test.
    const size_t end = settings.find(u'}', settings.find(u"ConnSettings={"));
    ASSERT_NE(end, std::u16string::npos);
    settings.insert(end, u"; set standard_conforming_strings to off");
    KXSmartPtr<OleDBConnection> escaping = oledbtest::Connect(*ref.adapter, *db, u"escaping", settings);
    ASSERT_TRUE(escaping->IsValid()) << TextOf(ORVAdapter::gGetError(true));
    orvado::Recordset setting = escaping->Database().Execute(u"show standard_conforming_strings");
    // Reads on although the settings asked for off, so the connection's own setting has come after
    // them.
    EXPECT_EQ(adotest::Text(setting[0].GetValue()), "on");
    ORVObject o = escaping->GetClassP(u"T")->NewObject();
    o.SetData(u"ID", ORVData(1));
    // The text is a\', 'b and its quotes are doubled in the literal. If backslashes were escapes,
    // the backslash would take the first quote of the pair and the second would end the literal
    // too early.
    o.SetData(u"NAME", ORVData(u"a\\', 'b"));
    ASSERT_TRUE(o.Save().IsOk());
    // Read through the fixture's own connection, so the result shows what is stored and not what
    // the writing session believes.
    EXPECT_EQ(U8(t->GetObject(0, ORVData(1)).GetData(u"NAME").AsString()), "a\\', 'b");
    escaping->Close();
}
