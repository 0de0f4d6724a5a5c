// A repository that holds every kind of user exit, imported from a script tree with /IMPORTSCRIPT as
// a developer keeps them, and a profile run through orv-server with its slaves: a data transfer, a
// script action and a service action. Each exit reports through a procedure of the global script,
// whose lines (Application.Print, shown when the run is not quiet) reach the main's console in the
// order the slaves ran them.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "Eventually.h"
#include "MainRunFixture.h"
#include "ORVServer/ORVServerMessage.h"
#include "ServerProcess.h"
#include "SlaveFixture.h"

namespace servertest {
namespace {

constexpr char kMarker[] = "exit:";

// The script tree, by path below its root.
const std::vector<std::pair<std::string, std::string>> kScriptTree = {
    {"Global/Trace.vbs",
     "' Every exit of this repository says what it does through Say.\n"
     "Sub Say(text)\n"
     "    Application.Print \"exit:\" & text\n"
     "End Sub\n"},
    {"Files/Connection.vbs",
     "Sub OnOpenConnection(connection)\n"
     "    Say \"open \" & connection.Active\n"
     "End Sub\n"
     "Sub OnCloseConnection(connection)\n"
     "    Say \"close \" & connection.Active\n"
     "End Sub\n"},
    {"Files/Classes/SALES_COPY.vbs",
     "Sub OnBeforeSave(o, isNew)\n"
     "    o.AMOUNT = o.AMOUNT + 1000\n"
     "    Say \"class save \" & o.ID & \" \" & isNew\n"
     "End Sub\n"
     "Sub OnAfterInsert(o)\n"
     "    Say \"class insert \" & o.ID\n"
     "End Sub\n"
     "Sub OnAfterUpdate(o)\n"
     "    Say \"class update \" & o.ID\n"
     "End Sub\n"},
    {"Mapping/Files-Files/SALES-SALES_COPY.vbs",
     "Sub OnStartDataTransfer(s, t)\n"
     "    Say \"start \" & UCase(s.Name & \" \" & t.Name)\n"
     "End Sub\n"
     "' Sale 4 stays where it is.\n"
     "Function OnBeforeDataTransferObject(s, t, isNew)\n"
     "    Say \"object \" & s.ID & \" \" & isNew\n"
     "    If s.ID = 4 Then OnBeforeDataTransferObject = 1\n"
     "End Function\n"
     "Sub OnBeforeSave(s, t, isNew)\n"
     "    t.NAME = UCase(s.NAME)\n"
     "    Say \"save \" & t.NAME\n"
     "End Sub\n"
     "Sub OnTerminateDataTransfer(s, t)\n"
     "    Say \"end \" & UCase(s.Name & \" \" & t.Name)\n"
     "End Sub\n"},
    {"Files/Services/ADD_NOTE.vbs",
     "Function OnStartService(name, connection, parameters)\n"
     "    Say \"service start \" & name & \" \" & parameters(\"TEXT\").Value\n"
     "    parameters(\"TEXT\").Value = \"noted by \" & Application.ProfileName\n"
     "End Function\n"
     "Sub OnTerminateService(name, connection, parameters)\n"
     "    Say \"service end \" & parameters(\"TEXT\").Value\n"
     "End Sub\n"},
    // Read only in the repository: the import replaces its text.
    {"Specific/Sweep.vbs",
     "Sub RunScript(source, destination)\n"
     "    Say \"script \" & Application.ActionName\n"
     "    destination.Classes.Item(\"SALES_COPY\").DeleteObjects \"ID = 99\"\n"
     "    Application.LogTransaction 10, 2, \"swept\", \"SALES\", \"SALES_COPY\", 0\n"
     "End Sub\n"},
};

// The profile "AllExits": the transfer of the copy couple, the script Sweep on the couple, the
// service ADD_NOTE on the instance Shop.
const std::vector<std::u16string> kAllExitsRows = {
    u"insert into ORV_PROFILE (PROFILEID, NAME, OPTIMIZEPROCESS, LOGLEVELTYPE, ERRTEMPLATE) values (11, "
    u"'AllExits', 0, 1, 0)",
    u"insert into ORV_SCRIPT (SCRIPTID, NAME, SCRIPTTYPE, TEXTREADONLY, TEXT) values (85, 'Sweep', 0, 1, '')",
    u"insert into ORV_DATATRANSFER (DATATRANSFERID, CLASSCOUPLEID, DELETETYPE, TRANSFERTYPE, MATCHTYPE) "
    u"values (111, 43, 0, 1, 2)",
    u"insert into ORV_SCRIPTACTION (SCRIPTACTIONID, COMPTYPEDEP1ID, COMPTYPEDEP2ID, SCRIPTID, RUNTYPE) "
    u"values (112, 3, 3, 85, 2)",
    u"insert into ORV_SERVICE (SERVICEID, COMPTYPEID, COMPTYPEDEPID, NAME, RUNTYPE) values (113, 3, 0, "
    u"'ADD_NOTE', 2)",
    u"insert into ORV_SERVICEPARAM (SERVICEID, NAME, VALUE) values (113, 'TEXT', 'configured')",
    u"insert into ORV_ACTION (ACTIONID, PROFILEID, RANK, ACTIONTYPE, ACTIONENABLE) values (111, 11, 1, 3, 1)",
    u"insert into ORV_ACTION (ACTIONID, PROFILEID, RANK, ACTIONTYPE, ACTIONENABLE) values (112, 11, 2, 1, 1)",
    u"insert into ORV_ACTION (ACTIONID, PROFILEID, RANK, ACTIONTYPE, ACTIONENABLE) values (113, 11, 3, 2, 1)",
    u"insert into ORV_COMPINSTPROF (PROFILEID, COMPINSTCOUPLEID, COMPINSTANCEID, RANK) values (11, 22, 0, 1)",
    u"insert into ORV_COMPINSTPROF (PROFILEID, COMPINSTCOUPLEID, COMPINSTANCEID, RANK) values (11, 0, 13, 2)",
};

// The repository and the target on the parameter's database; the source, which keeps the service's
// procedure, is an SQLite file.
class AllScripts : public ::testing::TestWithParam<adotest::Db> {
protected:
    void SetUp() override {
        static std::atomic<int> runs{0};
        marker = "ORV_TEST_ALL_SCRIPTS=" + std::to_string(getpid()) + "-" + std::to_string(++runs);
        repository = std::make_unique<Repository>(GetParam());
        source = std::make_unique<adotest::TestDatabase>(adotest::Db::SQLite);
        target = std::make_unique<adotest::TestDatabase>(GetParam());
        CreateSalesTables(*source, *target);
        AddNoteProcedure(*source);
        repository->Execute(CopyProfileRows(source->ConnectionString(), target->ConnectionString()));
        if (GetParam() != adotest::Db::SQLite) {
            repository->Execute(TargetLoginRows(*target));
        }
        repository->Execute(kAllExitsRows);
        scripts = folder.Path() + "/scripts";
        for (const auto& [path, text] : kScriptTree) {
            std::filesystem::create_directories(std::filesystem::path(scripts + "/" + path).parent_path());
            std::ofstream(scripts + "/" + path) << text;
        }
    }
    void TearDown() override {
        EXPECT_TRUE(Within(20, [&] { return MarkedProcesses(marker).empty(); }));
        for (const pid_t pid : MarkedProcesses(marker)) {
            kill(pid, SIGKILL);
        }
    }

    // orv-server on the repository, its password in the environment as a user gives it.
    std::unique_ptr<ServerProcess> Start(const std::vector<std::string>& words) {
        std::vector<std::string> args = ConnectArguments(*repository, false);
        args.insert(args.end(), words.begin(), words.end());
        std::vector<std::string> environment = {marker, "-ORV_REPOSITORY_PASSWORD"};
        for (const auto& [name, value] : repository->ConnectProperties()) {
            if (name == u"Password") {
                environment.back() = "ORV_REPOSITORY_PASSWORD=" + orvado::ToUtf8(value);
            }
        }
        return std::make_unique<ServerProcess>(folder.Server(), args, Input::Null, environment);
    }
    // The exits' lines of a run, in order.
    static std::vector<std::string> Said(const std::string& output) {
        std::vector<std::string> lines;
        std::istringstream in(output);
        for (std::string line; std::getline(in, line);) {
            if (const size_t at = line.find(kMarker); at != std::string::npos) {
                lines.push_back(line.substr(at + sizeof kMarker - 1));
            }
        }
        return lines;
    }
    // The target's rows in key order.
    std::vector<std::string> TargetRows() {
        orvado::Connection sql = target->Connect();
        std::vector<std::string> rows = RowsOf(sql, u"select ID, NAME, AMOUNT from SALES_COPY order by ID");
        sql.Close();
        return rows;
    }

    std::string marker;
    ProgramFolder folder;
    std::string scripts;
    std::unique_ptr<Repository> repository;
    std::unique_ptr<adotest::TestDatabase> source;
    std::unique_ptr<adotest::TestDatabase> target;
};

// What the exits of one run say, with the target's rows before it new or not.
std::vector<std::string> ExitLines(bool isNew) {
    const std::string flag = isNew ? "True" : "False";
    std::vector<std::string> lines = {"open True", "open True", "start SALES SALES_COPY"};
    for (int id = 1; id <= 5; ++id) {
        const std::string key = std::to_string(id);
        // Sale 4's target is never made: the mapping script leaves it out of every run.
        lines.push_back("object " + key + " " + (id == 4 ? "True" : flag));
        if (id != 4) {
            for (const std::string& line : {"save SALE " + key, "class save " + key + " " + flag,
                                            std::string(isNew ? "class insert " : "class update ") + key}) {
                lines.push_back(line);
            }
        }
    }
    for (const char* line : {"end SALES SALES_COPY", "script Sweep", "service start ADD_NOTE configured",
                             "service end noted by AllExits", "close True", "close True"}) {
        lines.push_back(line);
    }
    return lines;
}

// The transfer runs the connection, mapping and class exits; the script action sweeps the target
// through its destination connection and logs a warning; the service's start changes the value the
// kept procedure gets; each connection's close is heard before the run ends. A second run updates
// what the first inserted.
TEST_P(AllScripts, EveryKindOfScriptRunsWhereItShould) {
    FillSales(*source, 5);
    {
        orvado::Connection sql = target->Connect();
        sql.Execute(u"insert into SALES_COPY (ID, NAME, AMOUNT) values (99, 'stale', 0)");
        sql.Close();
    }
    const std::unique_ptr<ServerProcess> import = Start({"/IMPORTSCRIPT:" + scripts, "/VERBOSE:1"});
    ASSERT_EQ(import->WaitForExit(), 0) << import->out << import->err;
    EXPECT_EQ(
        repository->Rows(u"select NAME, SCRIPTTYPE, TEXTREADONLY from ORV_SCRIPT where TEXT like '%Say%' "
                         u"order by NAME"),
        (std::vector<std::string>{"ADD_NOTE|2|1", "Files.SCRIPT_CONNECT|5|1",
                                  "SALES-SALES_COPY :Files-Files|3|1", "SALES_COPY|1|1", "Sweep|0|1",
                                  "Trace|4|1"}))
        << import->out;
    // The read-only script the action names took the file's text.
    EXPECT_EQ(repository->Rows(u"select SCRIPTID from ORV_SCRIPT where NAME = 'Sweep'"),
              std::vector<std::string>{"85"});

    for (const bool firstRun : {true, false}) {
        SCOPED_TRACE(firstRun ? "first run" : "second run");
        const std::unique_ptr<ServerProcess> run = Start({"/PROFILE:AllExits", "/VERBOSE:1", "/NoTimeout"});
        // The script's warning is the run's.
        EXPECT_EQ(run->WaitForExit(std::chrono::seconds(60)), 1) << run->out << run->err;
        const size_t ended = run->out.rfind(ORVServerText(5159).AsUTF8());
        ASSERT_NE(ended, std::string::npos) << run->out;
        EXPECT_EQ(Said(run->out.substr(0, ended)), ExitLines(firstRun)) << run->out << run->err;
        EXPECT_EQ(TargetRows(), (std::vector<std::string>{"1|SALE 1|1001.5", "2|SALE 2|1003",
                                                          "3|SALE 3|1004.5", "5|SALE 5|1007.5"}));
        EXPECT_EQ(run->err, "");
    }
    EXPECT_EQ(Notes(*source), "noted by AllExits,noted by AllExits");
    EXPECT_EQ(repository->Rows(u"select PROFILENAME, JOBEXECSTATUS, JOBSTATUS from ORV_JOB order by JOBID"),
              (std::vector<std::string>{"AllExits|2|2", "AllExits|2|2"}));
    EXPECT_EQ(repository->Rows(u"select ACTIONTYPE, JOBSTATUS from ORV_JOBACTION order by JOBACTIONID"),
              (std::vector<std::string>{"3|0", "1|2", "2|0", "3|0", "1|2", "2|0"}));
    // The script's row, in its own job action.
    EXPECT_EQ(repository->Rows(
                  u"select a.ACTIONTYPE, t.JOBSTATUS, t.NOTE, t.SOURCE, t.TARGET from ORV_TRANSACTION t "
                  u"join ORV_JOBACTION a on a.JOBACTIONID = t.JOBACTIONID where t.TRANSACTYPE = 10 "
                  u"order by t.TRANSACTIONID"),
              (std::vector<std::string>{"1|2|swept|SALES|SALES_COPY", "1|2|swept|SALES|SALES_COPY"}));
}

INSTANTIATE_TEST_SUITE_P(Databases, AllScripts, ::testing::Values(adotest::Db::SQLite, adotest::Db::Postgres),
                         DbName);

}  // namespace
}  // namespace servertest
