/*
 * Checks how OleDBTranslateError turns an orvado::DbError into an ORVStatus. The result has number
 * 3016; each driver record becomes a member numbered 3059 with its own context, while an error
 * without records puts its entries on the status itself. Two tests provoke real connection
 * failures through OpenFails, and the other two build the error by hand so that exact values can
 * be compared.
 */
#include <gtest/gtest.h>

#include "AdoTestDb.h"
#include "OleDBError.h"
#include "status/ORVExceptions.h"

using namespace orvoledb;
using adotest::Db;
using adotest::U8;

namespace {

std::string Text(const ORVData& value) {
    return U8(static_cast<std::u16string>(value.AsString()));
}

// Every text a status can show: its text form and each member's context.
std::string Everything(const ORVStatus& status) {
    std::string all = U8(static_cast<std::u16string>(ORVStatusText(status)));
    for (uint32_t i = 0; i < status.GetNbStatus(); ++i) {
        for (const auto& [name, value] : status.Get(static_cast<int32_t>(i)).GetContext()) {
            all += U8(static_cast<std::u16string>(name)) + "=" + Text(value) + "\n";
        }
    }
    return all;
}

// Only a DbError is translated; another exception type would leave this function and fail the
// test. If the connection opens, the failure is recorded and an empty status returned, so the
// caller's checks still run.
ORVStatus OpenFails(const std::u16string& connectionString, const std::u16string& user,
                    const std::u16string& password) {
    orvado::Connection conn;
    try {
        conn.Open(connectionString, user, password);
    } catch (const orvado::DbError& e) {
        return OleDBTranslateError(e, __FILE__, __LINE__);
    }
    ADD_FAILURE() << "the connection opened";
    return ORVStatus();
}

void ExpectDriverRecords(const ORVStatus& status) {
    EXPECT_TRUE(status.IsError());
    EXPECT_EQ(status.GetVal(), 3016);
    int records = 0;
    for (uint32_t i = 0; i < status.GetNbStatus(); ++i) {
        const ORVStatus member = status.Get(static_cast<int32_t>(i));
        // Members with other numbers may stand beside the driver records, so they are skipped, not
        // counted as errors.
        if (member.GetVal() != 3059) {
            continue;
        }
        ++records;
        EXPECT_EQ(Text(member.GetContext(u"SQLState")).size(), 5u);
        EXPECT_EQ(member.GetContext(u"NativeError").GetType(), ORV::Integer);
        // rfind with position 0 can match only at the start, so this is a prefix test.
        EXPECT_EQ(Text(member.GetContext(u"Error")).rfind("0x", 0), 0u);
        // The wording depends on the driver, so only the presence of these entries is checked.
        for (const char16_t* name : {u"ErrorMessage", u"Description", u"Source", u"Stack"}) {
            EXPECT_NE(member.GetContext(name).GetType(), ORV::Undefined) << U8(name);
        }
    }
    EXPECT_GE(records, 1) << Everything(status);
}

}  // namespace

TEST(OleDBError, SqliteFileInAMissingFolder) {
    // SQLite can create a missing database file but not its folders, so this open has to fail.
    const ORVStatus status =
        OpenFails(u"Driver=SQLite3;Database=/nonexistent-orv-folder/sub/x.db", u"", u"");
    ExpectDriverRecords(status);
}

TEST(OleDBError, WrongPostgresPasswordNeverShows) {
    adotest::TestDatabase db(Db::Postgres);
    // The password holds characters that have a meaning in connection strings. Both sides of the
    // semicolon are searched for below, because hiding only the text up to it would still show
    // {x}=y. The server must ask for a password, or the connection opens and the test fails.
    const std::u16string wrong = u"wr0ng;PWD={x}=y";
    const ORVStatus status = OpenFails(db.ConnectionString(), db.User(), wrong);
    ExpectDriverRecords(status);
    const std::string all = Everything(status);
    for (const char* piece : {"wr0ng", "{x}=y"}) {
        EXPECT_EQ(all.find(piece), std::string::npos) << all;
    }
    EXPECT_EQ(all.find(U8(db.Password())), std::string::npos);
}

TEST(OleDBError, WithoutRecordsTheEntriesGoOnTheStatusItself) {
    const orvado::DbError error(orvado::hresult::ObjectClosed, u"The object is closed.", u"ADO");
    const ORVStatus status = OleDBTranslateError(error, __FILE__, __LINE__);
    EXPECT_EQ(status.GetVal(), 3016);
    EXPECT_EQ(Text(status.GetContext(u"Error")), "0x800a0e78");
    EXPECT_EQ(Text(status.GetContext(u"Description")), "The object is closed.");
    EXPECT_EQ(Text(status.GetContext(u"Source")), "ADO");
    EXPECT_NE(status.GetContext(u"ErrorMessage").GetType(), ORV::Undefined);
    // With dumpStack_ off, the Stack entry is still there and holds this fixed text.
    EXPECT_EQ(Text(status.GetContext(u"Stack")), "(COM_STACK disabled)");
    EXPECT_EQ(status.GetContext(u"SQLState").GetType(), ORV::Undefined);
}

TEST(OleDBError, RecordsInTheirOrderWithTheStackAskedFor) {
    // The flag is static and so shared by all tests. It is reset right after the translation,
    // before the ASSERT below can leave the test, because the test above expects the stack to be
    // disabled.
    ORVCOMExceptionWithStack::dumpStack_ = true;
    // The two records differ in code, state and text, so a mix-up or a change of order shows.
    const orvado::DbError error(orvado::hresult::IntegrityViolation, u"first", u"SQLite ODBC",
                                {{orvado::hresult::IntegrityViolation, u"first", u"SQLite ODBC", u"23000", 19},
                                 {orvado::hresult::ErrorsInCommand, u"second", u"SQLite ODBC", u"42000", 1}});
    const ORVStatus status = OleDBTranslateError(error, __FILE__, __LINE__);
    ORVCOMExceptionWithStack::dumpStack_ = false;
    std::vector<ORVStatus> records;
    for (uint32_t i = 0; i < status.GetNbStatus(); ++i) {
        if (status.Get(static_cast<int32_t>(i)).GetVal() == 3059) {
            records.push_back(status.Get(static_cast<int32_t>(i)));
        }
    }
    // Stops here on a wrong count, since the lines below index both records.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(Text(records[0].GetContext(u"Error")), "0x80040e2f");
    EXPECT_EQ(Text(records[0].GetContext(u"SQLState")), "23000");
    EXPECT_EQ(records[0].GetContext(u"NativeError").AsInteger(), 19);
    EXPECT_EQ(Text(records[1].GetContext(u"Description")), "second");
    EXPECT_EQ(Text(records[1].GetContext(u"Error")), "0x80040e14");
    EXPECT_NE(Text(records[1].GetContext(u"Stack")), "(COM_STACK disabled)");
    // When there are records, the SQLState stays on them and is not copied to the outer status.
    EXPECT_EQ(status.GetContext(u"SQLState").GetType(), ORV::Undefined);
}
