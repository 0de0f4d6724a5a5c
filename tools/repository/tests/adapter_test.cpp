// The repository as the server reads it: through the database adapter "OLEDB", its tables as classes
// under the server's mixed-case names, and its procedures as services of the connection.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include "ChildScenario.h"
#include "OwnedTempFolder.h"
#include "RepositoryTest.h"
#include "engine/ORVAdapter.h"
#include "model/ORVClass.h"
#include "model/ORVConnection.h"
#include "model/ORVKey.h"
#include "model/ORVService.h"

namespace {

using orvado::Value;
using repotest::Db;
using repotest::Repository;
using repotest::U8;
using Schema = ORVRepositorySchema;

// The class names the server and the manager use, each table once.
const char16_t* const kClassNames[] = {u"ORV_ActionType",
                                       u"ORV_DeleteType",
                                       u"ORV_TransferType",
                                       u"ORV_MatchType",
                                       u"ORV_LogLevelType",
                                       u"ORV_EditModeType",
                                       u"ORV_RunType",
                                       u"ORV_ScriptType",
                                       u"ORV_SysParamType",
                                       u"ORV_ExecFlowType",
                                       u"ORV_Script",
                                       u"ORV_CompType",
                                       u"ORV_ScriptCompType",
                                       u"ORV_CompTypeCouple",
                                       u"ORV_CompInstance",
                                       u"ORV_ConnectParam",
                                       u"ORV_CompInstCouple",
                                       u"ORV_ClassCouple",
                                       u"ORV_FieldCouple",
                                       u"ORV_SysParam",
                                       u"ORV_Profile",
                                       u"ORV_ProfGroup",
                                       u"ORV_ProfGroupMembr",
                                       u"ORV_Action",
                                       u"ORV_DataTransfer",
                                       u"ORV_ScriptAction",
                                       u"ORV_Service",
                                       u"ORV_ServiceParam",
                                       u"ORV_CompInstProf",
                                       u"ORV_Properties",
                                       u"ORV_Job",
                                       u"ORV_JobAction",
                                       u"ORV_Transaction",
                                       u"ORV_SEQUENCE",
                                       u"ORV_CLASSCOMPINST",
                                       u"ORV_DeferredAction",
                                       u"ORV_ScriptLanguage",
                                       u"ORV_User",
                                       u"ORV_TransacType",
                                       u"ORV_SchemaRevision"};

std::u16string Wide(const KXString& text) {
    return static_cast<std::u16string>(text);
}

// Folds the schema's stored types into the three the adapter is expected to report. Undefined is
// what a type without a case would give.
ORV::DataType ModelType(Schema::Type type) {
    switch (type) {
        case Schema::Type::Integer:
        case Schema::Type::Flag:  // a flag travels as an Integer, never as a Boolean
        case Schema::Type::SmallInteger:
            return ORV::Integer;
        case Schema::Type::Text:
        case Schema::Type::LongText:
            return ORV::String;
        case Schema::Type::DateTime:
            return ORV::DateTime;
    }
    return ORV::Undefined;
}

// Each test starts with a complete repository and an open adapter connection. The raw pointer
// isn't closed here: Repository::OpenAdapter has noted its name, and the inherited TearDown closes
// it.
class ThroughTheAdapter : public Repository {
protected:
    void SetUp() override {
        Repository::SetUp();
        MakeRepository();
        connection = OpenAdapter();
        ASSERT_NE(connection, nullptr) << ORVStatusText(ORVAdapter::gGetError(true)).AsUTF8();
    }
    // A call of the procedure with these values, in the order of its parameters.
    ORVStatus Call(const KXString& procedure, const std::vector<ORVData>& values) {
        KXSmartPtr<ORVService> call = connection->vCreateServiceInstance(procedure);
        if (call.IsNull()) {
            return ORVAdapter::gGetError(true);
        }
        // A wrong count is recorded as a failure but doesn't stop the call; the loop is bounded by
        // both sizes, so neither list is read past its end.
        EXPECT_EQ(call->Parameters().size(), values.size());
        for (size_t i = 0; i < values.size() && i < call->Parameters().size(); ++i) {
            call->Parameters()[i].Set(values[i]);
        }
        return call->vStart(false);
    }
    ORVConnection* connection = nullptr;
};

// Every column in its stored order with the type the loader reads, key 0 the table's key by name.
TEST_P(ThroughTheAdapter, EveryTableIsAClassUnderTheServersName) {
    const Schema& schema = Schema::Get();
    ASSERT_EQ(std::size(kClassNames), schema.Tables().size());
    for (const char16_t* name : kClassNames) {
        SCOPED_TRACE(U8(name));
        const Schema::Table* table = schema.FindTable(name);
        ASSERT_NE(table, nullptr);
        ORVClass* c = connection->GetClassP(name);
        ASSERT_NE(c, nullptr) << ORVStatusText(ORVAdapter::gGetError(true)).AsUTF8();
        ASSERT_EQ(c->GetNbAttribute(), table->columns.size());
        for (uint32_t i = 0; i < c->GetNbAttribute(); ++i) {
            // Names are compared through ORVRepositorySameName because their case may differ by
            // database: PostgreSQL folds unquoted names to lower case. The position i has to match
            // as well, which checks the column order.
            EXPECT_TRUE(ORVRepositorySameName(Wide(c->GetAttribute(i).GetName()), table->columns[i].name))
                << i << " " << c->GetAttribute(i).GetName().AsUTF8();
            EXPECT_EQ(c->GetAttribute(i).GetType(), ModelType(table->columns[i].type))
                << U8(table->columns[i].name);
        }
        if (table->key.empty()) {
            EXPECT_EQ(c->GetNbKey(), 0u);
            continue;
        }
        // More keys may follow, but the table's own has to come first. Stopping here on zero keeps
        // GetKey(0) from reading a key that isn't there.
        ASSERT_GE(c->GetNbKey(), 1u);
        const ORVKey& key = c->GetKey(0);
        EXPECT_TRUE(ORVRepositorySameName(Wide(key.GetName()), table->KeyName())) << key.GetName().AsUTF8();
        ASSERT_EQ(key.GetNbAttribute(), table->key.size());
        for (uint32_t i = 0; i < key.GetNbAttribute(); ++i) {
            EXPECT_TRUE(ORVRepositorySameName(Wide(key.GetAttributeP(i)->GetName()), table->key[i]));
        }
    }
    // What the server asks for by name and by position.
    EXPECT_NE(connection->GetClassP(u"ORV_Script")->GetKeyP(u"PK_ORV_SCRIPT"), nullptr);
    // Positions count from 0. The name is written ORV_Sequence here and ORV_SEQUENCE in the list
    // above, so the lookup has to ignore case.
    EXPECT_EQ(connection->GetClassP(u"ORV_Sequence")->GetAttributeOrder(u"TABLENAME"), 0);
    EXPECT_EQ(connection->GetClassP(u"ORV_Sequence")->GetAttributeOrder(u"CURVAL"), 1);
}

// The id comes from the sequence row "ORV_DEFERREDACTION", which is made when it is missing.
TEST_P(ThroughTheAdapter, AddDeferredActionTakesItsIdFromTheSequence) {
    // Five values for a row of six columns: the id is left to the procedure. The doubled quote in
    // the third value comes back doubled, as it is passed as data and not read as an SQL literal.
    const std::vector<ORVData> action = {ORVData(4), ORVData(9), ORVData(u"K = 'O''Neil'"), ORVData(1),
                                         ORVData(u"n")};
    ASSERT_TRUE(Call(u"ADD_ORV_DEFERREDACTION", action).IsOk());
    EXPECT_EQ(Rows(u"SELECT * FROM ORV_DEFERREDACTION"),
              (std::vector<std::string>{"1|4|9|K = 'O''Neil'|1|n"}));
    const std::u16string curval = u"SELECT CURVAL FROM ORV_SEQUENCE WHERE TABLENAME = 'ORV_DEFERREDACTION'";
    EXPECT_EQ(Scalar(curval), Value(1));

    // Moves the sequence ahead of the rows to show that the id is CURVAL + 1 and not the highest
    // stored id + 1: 41 gives 42, where the table itself would give 2.
    Run(u"UPDATE ORV_SEQUENCE SET CURVAL = 41 WHERE TABLENAME = 'ORV_DEFERREDACTION'");
    ASSERT_TRUE(Call(u"ADD_ORV_DEFERREDACTION", action).IsOk());
    EXPECT_EQ(Scalar(u"SELECT MAX(DEFERREDACTIONID) FROM ORV_DEFERREDACTION"), Value(42));

    // With its row gone the sequence starts over at 1. The table is emptied too, as it still holds
    // the row with id 1 and the query below expects a single row.
    Run(u"DELETE FROM ORV_SEQUENCE WHERE TABLENAME = 'ORV_DEFERREDACTION'");
    Run(u"DELETE FROM ORV_DEFERREDACTION");
    ASSERT_TRUE(Call(u"ADD_ORV_DEFERREDACTION", action).IsOk());
    EXPECT_EQ(Scalar(u"SELECT DEFERREDACTIONID FROM ORV_DEFERREDACTION"), Value(1));
    EXPECT_EQ(Scalar(curval), Value(1));
}

// Each call in turn, with the global properties it leaves; a property of a component type named the
// same is never touched.
TEST_P(ThroughTheAdapter, UpdateUserParamAppliesTheCodeOfWhatHappened) {
    // Shares the name x with the global property the calls work on, and differs from it by its
    // TABLENAME. The loop checks after each call that it is still there unchanged.
    Run(u"INSERT INTO ORV_PROPERTIES (PROPERTIESID, TABLENAME, RECORDID, NAME, VALUE, PASSWORD) VALUES (100, "
        u"'ORV_COMPTYPE', 1, 'x', 'owned', 0)");
    // The calls build on one another, so their order matters, and globals is the whole list after
    // each. x is added with id 1, changed to 2, then to 3 by an A under the name X that keeps the
    // stored name. M on the absent y adds it with id 2. The first D removes x, and the second
    // finds nothing and still succeeds.
    const struct {
        const char16_t* code;
        const char16_t* name;
        const char16_t* value;
        std::vector<std::string> globals;  // PROPERTIESID|NAME|VALUE|RECORDID|PASSWORD
    } calls[] = {
        {u"A", u"x", u"1", {"1|x|1|0|0"}},
        {u"M", u"x", u"2", {"1|x|2|0|0"}},
        {u"A", u"X", u"3", {"1|x|3|0|0"}},               // the same row, whatever the case
        {u"Q", u"x", u"9", {"1|x|3|0|0"}},               // an unknown code changes nothing
        {u"M", u"y", u"5", {"1|x|3|0|0", "2|y|5|0|0"}},  // changed here, added there
        {u"D", u"x", u"", {"2|y|5|0|0"}},
        {u"D", u"x", u"", {"2|y|5|0|0"}},
    };
    for (const auto& c : calls) {
        SCOPED_TRACE(U8(c.code) + std::string(" ") + U8(c.name));
        ASSERT_TRUE(
            Call(u"UPDATE_ORV_USER_PARAM", {ORVData(c.code), ORVData(c.name), ORVData(c.value)}).IsOk());
        EXPECT_EQ(Rows(u"SELECT PROPERTIESID, NAME, VALUE, RECORDID, PASSWORD FROM ORV_PROPERTIES WHERE "
                       u"TABLENAME IS "
                       u"NULL ORDER BY PROPERTIESID"),
                  c.globals);
        EXPECT_EQ(Rows(u"SELECT PROPERTIESID, NAME, VALUE FROM ORV_PROPERTIES WHERE TABLENAME IS NOT NULL"),
                  (std::vector<std::string>{"100|x|owned"}));
    }
    // Only two calls added a row, x with id 1 and y with id 2. The changes, the unknown code and
    // the deletions took no id, and neither did the row put in by hand with id 100.
    EXPECT_EQ(Scalar(u"SELECT CURVAL FROM ORV_SEQUENCE WHERE TABLENAME = 'ORV_PROPERTIES'"), Value(2));
    // Only y is left by now, so this shows that a row added by M carries a modification date.
    EXPECT_EQ(
        Scalar(u"SELECT COUNT(*) FROM ORV_PROPERTIES WHERE MODIFICATIONDATE IS NULL AND TABLENAME IS NULL"),
        Value(0));
}

// A child that adds 250 deferred actions through its own adapter connection once every child is ready.
ORV_CHILD_SCENARIO(repository_add_deferred_actions) {
    // The parent sets these variables and REPOSITORY_CS. They have to be present, as a std::string
    // can't be made from a null pointer.
    const std::string folder = std::getenv("REPOSITORY_FOLDER");
    const std::string index = std::getenv("REPOSITORY_CHILD");
    // The login comes on standard input: a line with the user, a line with the password.
    std::string user, password;
    std::getline(std::cin, user);
    std::getline(std::cin, password);
    ORVConnection* connection =
        repotest::OpenAdapter(u"child", orvado::FromUtf8(std::getenv("REPOSITORY_CS")),
                              orvado::FromUtf8(user), orvado::FromUtf8(password));
    if (!connection) {
        // The exit status shows how far the child got: 2 without a connection, 3 without a usable
        // service, 1 when a call failed, 0 otherwise.
        std::printf("open=%s\n", ORVStatusText(ORVAdapter::gGetError(true)).AsUTF8().c_str());
        return 2;
    }
    KXSmartPtr<ORVService> call = connection->vCreateServiceInstance(u"ADD_ORV_DEFERREDACTION");
    if (call.IsNull() || call->Parameters().size() != 5) {
        return 3;
    }
    // Put down only after the connection and the service are there, so that starting up doesn't
    // spread out the calls. The temporary stream closes at the end of the statement, which leaves
    // the file in place before the wait.
    std::ofstream(folder + "/ready-" + index).put('\n');
    // Waits for the go, as long as a slow machine may need to start the other children.
    for (int i = 0; i < 120000 && !std::filesystem::exists(folder + "/go"); ++i) {
        // At 1 ms or more a turn the wait lasts at least two minutes, twice the parent's nominal
        // minute before it gives the go anyway. When it runs out, the calls are made regardless.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    int failed = 0;
    for (int n = 0; n < 250; ++n) {
        // One service instance serves all 250 calls, with its five parameters set afresh before
        // each. Only the third changes, from "K = 0" to "K = 249".
        call->Parameters()[0].Set(ORVData(4));
        call->Parameters()[1].Set(ORVData(9));
        call->Parameters()[2].Set(ORVData(KXString(u"K = ") + KXString(orvado::FromUtf8(std::to_string(n)))));
        call->Parameters()[3].Set(ORVData(1));
        call->Parameters()[4].Set(ORVData(KXString(orvado::FromUtf8("child " + index))));
        const ORVStatus status = call->vStart(false);
        // failed++ runs only for a failed call, so each failure is counted but just the first is
        // printed.
        if (!status.IsOk() && failed++ == 0) {
            std::printf("first=%s\n", ORVStatusText(status).AsUTF8().c_str());
        }
    }
    std::printf("failed=%d\n", failed);
    call = KXSmartPtr<ORVService>();
    ORVAdapter::gClose(u"OLEDB", u"child");
    return failed == 0 ? 0 : 1;
}

// Four processes at once: every id from 1 to 1,000 once, and the sequence at 1,000.
TEST_P(ThroughTheAdapter, FourProcessesAddDeferredActionsAtOnce) {
    const std::string folder = orvtest::MakeTempFolder("orv-repository-test");
    ASSERT_FALSE(folder.empty());
    // Sized before the threads start, so that each can write its own element without a lock.
    std::vector<orvtest::ChildResult> results(4);
    std::vector<std::thread> children;
    for (size_t i = 0; i < results.size(); ++i) {
        // i is copied because the loop changes it; the rest is taken by reference and outlives the
        // threads, which are joined below.
        children.emplace_back([&, i] {
            results[i] =
                orvtest::RunScenario("repository_add_deferred_actions",
                                     {"REPOSITORY_FOLDER=" + folder, "REPOSITORY_CHILD=" + std::to_string(i),
                                      "REPOSITORY_CS=" + U8(db->ConnectionString())},
                                     U8(db->User()) + "\n" + U8(db->Password()) + "\n", 300);
        });
    }
    // The go once all four are ready, or after a minute (a child that failed to start says why).
    for (int i = 0; i < 60000; ++i) {
        size_t ready = 0;
        for (size_t c = 0; c < results.size(); ++c) {
            ready += std::filesystem::exists(folder + "/ready-" + std::to_string(c)) ? 1 : 0;
        }
        if (ready == results.size()) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Written even when not all are ready, so that the children that did start needn't wait out
    // their own limit.
    std::ofstream(folder + "/go").put('\n');
    for (std::thread& t : children) {
        t.join();
    }
    std::filesystem::remove_all(folder);
    for (const orvtest::ChildResult& r : results) {
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    }
    // 4 x 250 calls make 1,000 rows. As many distinct ids rule out a duplicate, and the range 1 to
    // 1,000 then leaves no gap.
    EXPECT_EQ(Rows(u"SELECT COUNT(*), COUNT(DISTINCT DEFERREDACTIONID), MIN(DEFERREDACTIONID), "
                   u"MAX(DEFERREDACTIONID) FROM ORV_DEFERREDACTION"),
              (std::vector<std::string>{"1000|1000|1|1000"}));
    // Equal to the highest id, so no step of the sequence was lost or taken without a row.
    EXPECT_EQ(Scalar(u"SELECT CURVAL FROM ORV_SEQUENCE WHERE TABLENAME = 'ORV_DEFERREDACTION'"), Value(1000));
}

INSTANTIATE_TEST_SUITE_P(Repository, ThroughTheAdapter, ::testing::Values(Db::SQLite, Db::Postgres),
                         repotest::ParamName);

}  // namespace
