// User exits in a slave process: the global scripts it loads at Init3 and the connection exit its
// transfer's OpenConnection runs before each connection opens.
#include <gtest/gtest.h>

#include "AdoConnection.h"
#include "AdoTestDb.h"
#include "ORVServer/ORVServerMessage.h"
#include "ServerMain/ORVSlaveActivation.h"
#include "SlaveFixture.h"

namespace servertest {
namespace {

using orvcom::ComPtr;

int64_t SalesCopyRows(const adotest::TestDatabase& db) {
    orvado::Connection sql = db.Connect();
    orvado::Recordset rows = sql.Execute(u"select count(*) from SALES_COPY");
    const int64_t count = std::stoll(adotest::Text(rows[0].GetValue()));
    rows = orvado::Recordset();
    sql.Close();
    return count;
}

// A type-3 connection script and a global script, written into the repository before the main loads.
struct ExitCase {
    const char* name;
    std::u16string global;  // empty: none
    std::u16string connection;
    int64_t targetRows;
    int64_t elsewhereRows;
    bool abortRequested;
    std::string reported;  // a text the main receives; empty: nothing to look for
};

// The text the scripts send the archive to instead of the target.
constexpr char16_t kElsewhere[] = u"ELSEWHERE";

class SlaveConnectionExit : public SlaveTest, public ::testing::WithParamInterface<ExitCase> {
protected:
    SlaveConnectionExit() {
        orvado::Connection sql = elsewhere.Connect();
        sql.Execute(
            u"create table SALES_COPY (ID integer primary key, NAME varchar(40), AMOUNT double precision)");
        sql.Close();
    }
    std::vector<std::u16string> ExtraRows() const override {
        std::vector<std::u16string> rows;
        const auto script = [&](int id, int type, std::u16string text) {
            for (size_t at = text.find(kElsewhere); at != std::u16string::npos; at = text.find(kElsewhere)) {
                text.replace(at, std::char_traits<char16_t>::length(kElsewhere),
                             elsewhere.ConnectionString());
            }
            rows.push_back(
                u"insert into ORV_SCRIPT (SCRIPTID, NAME, SCRIPTTYPE, TEXTREADONLY, TEXT) values (" +
                std::u16string(id == 80 ? u"80, 'Archive'" : u"81, 'Shared'") + u", " +
                (type == 5 ? u"5" : u"4") + u", 0, '" + text + u"')");
        };
        script(80, 5, GetParam().connection);
        rows.push_back(
            u"insert into ORV_SCRIPTCOMPTYPE (COMPTYPEID, SCRIPTID, NAME) values (3, 80, 'connect')");
        if (!GetParam().global.empty()) {
            script(81, 4, GetParam().global);
        }
        return rows;
    }

    adotest::TestDatabase elsewhere{adotest::Db::SQLite};
};

TEST_P(SlaveConnectionExit, RunsBeforeEachConnectionOfTheTransferOpens) {
    const ExitCase& c = GetParam();
    FillSource(10);
    ComPtr<IORVServerSlave5> slave = StartSlave();
    ASSERT_TRUE(slave);
    EXPECT_EQ(Execute(slave.Get()), S_OK) << events.Text();
    EXPECT_EQ(TargetCount(), c.targetRows) << events.Text();
    EXPECT_EQ(SalesCopyRows(elsewhere), c.elsewhereRows);
    EXPECT_EQ(callback->SlaveAbortRequested(), c.abortRequested);
    if (!c.reported.empty()) {
        EXPECT_TRUE(events.WaitFor(c.reported)) << events.Text();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Exits, SlaveConnectionExit,
    ::testing::Values(
        // The instance's own name, and a connect property changed through the collection, with a
        // function of the global scripts.
        ExitCase{"ChangesWhereTheTargetWrites",
                 u"Function ArchiveAt() : ArchiveAt = \"ELSEWHERE\" : End Function",
                 u"Function OnBeforeOpenConnection(name, properties)\n"
                 u"If name = \"Archive\" Then properties(\"ConnectionString\").Value = ArchiveAt()\n"
                 u"End Function",
                 0, 10, false, ""},
        ExitCase{"RaiseFatalFailsTheActionAndStopsTheRun", u"",
                 u"Sub OnBeforeOpenConnection(name, properties)\n"
                 u"If name = \"Archive\" Then LogMsg.RaiseFatal \"no archive for \" & "
                 u"Application.ProfileName\nEnd Sub",
                 0, 0, true, "no archive for Copy"},
        // Nothing of a procedure that answers what the hook refuses runs on.
        ExitCase{
            "AnAnswerTheHookRefusesFailsTheAction", u"",
            u"Function OnBeforeOpenConnection(name, properties)\nOnBeforeOpenConnection = 2\nEnd Function", 0,
            0, true, "OnBeforeOpenConnection"}),
    [](const ::testing::TestParamInfo<ExitCase>& info) { return std::string(info.param.name); });

// A global script that does not go in fails Init3 with the script's name; the slave hands out no abort
// object, so the main does not use it.
class SlaveGlobalScript : public SlaveTest {
protected:
    std::vector<std::u16string> ExtraRows() const override {
        return {
            u"insert into ORV_SCRIPT (SCRIPTID, NAME, SCRIPTTYPE, TEXTREADONLY, TEXT) values (81, 'Broken', "
            u"4, 0, "
            u"'Sub Half(')"};
    }
};

TEST_F(SlaveGlobalScript, ThatDoesNotCompileFailsInit) {
    ComPtr<IORVServerSlave5> slave;
    ASSERT_EQ(CreateSlaveProcess(u"", slave.Put()), S_OK);
    Track(slave.Get());
    ComPtr<IORVAbortObject> abort;
    Init(slave.Get(), true, 0, abort.Put());
    EXPECT_FALSE(abort);
    EXPECT_TRUE(events.WaitFor("Broken")) << events.Text();
    EXPECT_TRUE(events.WaitFor(ORVServerText(5114).AsUTF8())) << events.Text();
}

}  // namespace
}  // namespace servertest
