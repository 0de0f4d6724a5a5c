// What the main reads straight from the repository: the version check, system parameters read and
// raised (also by two processes at once), the configuration's parameters, the usage listing and the
// repository's name.
#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "ChildScenario.h"
#include "ORVServer/ORVServerMessage.h"
#include "ServerMainFixture.h"
#include "status/ORVExceptions.h"

namespace {

using servertest::Numbers;
using servertest::TextOf;

// The main and the repository are the fixture's; the two helpers below go around the main. Value
// reads the stored row with plain SQL, so a test can compare what the main answered with what it
// really saved.
class SystemParameters : public servertest::MainTest {
protected:
    // The literal goes into the statement as it stands, so the caller brings the SQL quotes; that
    // is what lets a test store null as well as '7'. The row is found through its type: TYPENAME
    // gives TYPENUMBER, which PARAMNUMBER refers to. A type name that does not exist changes no
    // row.
    void SetValue(const char16_t* typeName, const std::u16string& literal) {
        repository->Execute(u"update ORV_SYSPARAM set PARAMVALUE = " + literal +
                            u" where PARAMNUMBER = (select TYPENUMBER from ORV_SYSPARAMTYPE where TYPENAME = '" +
                            typeName + u"')");
    }
    std::string Value(const char16_t* typeName) {
        return Sql(u"select PARAMVALUE from ORV_SYSPARAM where PARAMNUMBER = (select TYPENUMBER from "
                   u"ORV_SYSPARAMTYPE where TYPENAME = '" +
                   std::u16string(typeName) + u"')");
    }
    // The status the call throws; OK when it throws none.
    template <class Call>
    static ORVStatus Thrown(Call&& call) {
        // Only an ORVStatus is turned into a return value. An exception of another type passes
        // through and fails the test in the framework.
        try {
            call();
        } catch (const ORVStatus& status) {
            return status;
        }
        return ORVStatus();
    }
};

// The adapter's connect properties in their order, then the server's own switches, all on ErrStream.
const char kOleDbUsage[] = R"usage(Usage: ORV
	/Provider:"(SQLServer, Oracle, Informix, Other)"
	[ /User:"(text)" ]
	[ /Password:"(text)" ]
	[ /DataSource:"(text)" ]  (Oracle)
	[ /Server:"(text)" ]      (SQLServer)
	/Database:"(text)"
	[ /ConnectionString:"(text)" ]
	[ /TrustedConnection:"(text)" ]
	[ /Profile:"Member" ]
	[ /Instances:"The instances to run on" ]
	[ /Arg:"Arguments of the profile" ]
	[ /Verbose:"0, 1, 2" ]
	[ /[No]Console ]
	[ /ConsoleToFile:"A file that receives the console's text" ]
	[ /Language:"language" ]
	[ /ImportScript:"A script file to import" ]
	[ /ExportScript:"A file to write the scripts into" ]
	[ /DeleteScript ]
	[ /Validate ]
	[ /Force ]
	[ /Version ]
	[ /NoTimeout ]
	[ /ConnectionTimeout:"Seconds to wait for the repository" ]
	[ /RegServer ]
	[ /UnregServer ]
	[ /UserId ]


)usage";

// Body of the child process that TwoProcessesRaisingNeverLoseOne starts twice by this name. It
// adopts the shared repository with a main of its own, so the two children have nothing in common
// but the database. Exit code 2 means the adoption failed; its status goes to stdout, which the
// parent prints with the failed expectation.
ORV_CHILD_SCENARIO(raise_schema_version) {
    KXSmartPtr<ORVConnection> connection = servertest::ChildRepository();
    orvcom::Object<ORVServerMain>* main = nullptr;
    orvcom::CreateObject(&main);
    main->AddRef();
    const ORVStatus adopted = servertest::Adopt(*main, *connection);
    if (!adopted.IsOk()) {
        std::fputs(TextOf(adopted).c_str(), stdout);
        return 2;
    }
    // The parent's expected sum depends on this count: 100 at the start plus 500 from either child
    // is 1100.
    for (int i = 0; i < 500; ++i) {
        main->LoadSystemParameters(u"SCHEMA_VERSION", true);
    }
    main->Release();
    connection->Close();
    return 0;
}

// The version is compared as exact text: a trailing blank ("2.3.0 ") fails just as the shorter
// "2.3" does. The contexts of the failure carry the required version under text 5126 and the
// stored one, blank included, under 5127.
TEST_P(SystemParameters, VersionMustBeExactly230) {
    EXPECT_TRUE(Thrown([&] { main->CheckRepositoryVersion(); }).IsOk());
    for (const char16_t* found : {u"2.3.0 ", u"2.3"}) {
        SetValue(u"VERSION", u"'" + std::u16string(found) + u"'");
        const ORVStatus failed = Thrown([&] { main->CheckRepositoryVersion(); });
        ASSERT_TRUE(failed.IsError());
        EXPECT_EQ(Numbers(failed).front(), 5125);
        EXPECT_EQ(failed.GetContext(ORVServerText(5126)).AsString().AsUTF8(), "2.3.0");
        EXPECT_EQ(failed.GetContext(ORVServerText(5127)).AsString(), KXString(found));
        EXPECT_TRUE(main->IsAbortRequested()) << "a failure aborts the slaves";
        // Cleared so that the next round proves its own failure raised the flag again.
        main->SetAbortRequested(false);
    }
}

// '7' becomes 8; 'abc' has no leading number, counts as 0 and becomes 1; null is the exception,
// since it is saved as 0 and not 1. The default of -99 given to AsInteger keeps an answer that is
// no number from passing for that 0.
TEST_P(SystemParameters, RaiseReadsTheLeadingNumber) {
    const struct {
        const char16_t* stored;
        int64_t raised;
        const char* saved;
    } cases[] = {{u"'7'", 8, "8"}, {u"'abc'", 1, "1"}, {u"null", 0, "0"}};
    for (const auto& c : cases) {
        SetValue(u"SCHEMA_VERSION", c.stored);
        EXPECT_EQ(main->LoadSystemParameters(u"SCHEMA_VERSION", true).AsInteger(-99), c.raised);
        EXPECT_EQ(Value(u"SCHEMA_VERSION"), c.saved);
    }
    EXPECT_EQ(main->LoadSystemParameters(u"SERVER_LANGUAGE", false).AsString().AsUTF8(), "ENU");

    // Names are literals, never SQL.
    const ORVStatus unknown = Thrown([&] { main->LoadSystemParameters(u"X' or '1' = '1", false); });
    // Pasted unescaped, the quote in this name would close the literal and make the condition true
    // for any row. Taken as a literal it matches nothing and gives the same 5136 as a missing
    // record.
    EXPECT_EQ(Numbers(unknown).front(), 5136) << TextOf(unknown);
    // Removes the value record of SERVER_LANGUAGE but not its type, so a known name without a
    // value is what gets looked up next.
    repository->Execute(u"delete from ORV_SYSPARAM where PARAMNUMBER = 12");
    const ORVStatus missing = Thrown([&] { main->LoadSystemParameters(u"SERVER_LANGUAGE", false); });
    EXPECT_EQ(Numbers(missing).front(), 5136) << TextOf(missing);
}

// A raise is a read followed by a write. If the two processes could both read 100 and both write
// 101, one raise would be lost and the sum would end below 1100.
TEST_P(SystemParameters, TwoProcessesRaisingNeverLoseOne) {
    SetValue(u"SCHEMA_VERSION", u"'100'");
    const std::vector<std::string> environment = repository->ChildEnvironment("raise_schema_version");
    // Each thread writes its own element, and the elements are read only after both joins, so no
    // lock is needed.
    orvtest::ChildResult results[2];
    std::thread first([&] { results[0] = orvtest::RunChild("/proc/self/exe", {}, environment, {}, 120); });
    std::thread second([&] { results[1] = orvtest::RunChild("/proc/self/exe", {}, environment, {}, 120); });
    first.join();
    second.join();
    for (const orvtest::ChildResult& result : results) {
        EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    }
    EXPECT_EQ(Value(u"SCHEMA_VERSION"), "1100");
}

TEST_P(SystemParameters, ConfigurationParametersOfTheMain) {
    EXPECT_EQ(main->ForceStopDelay(), -1);
    SetValue(u"FORCE_STOP_SERVER_DELAY", u"'30'");
    // The switch is static and outlives this test, so its value is kept here and put back at the
    // end.
    const bool stacks = ORVCOMExceptionWithStack::dumpStack_;
    for (const auto& [text, on] : {std::pair{u"'Yes'", true}, std::pair{u"'on'", false}}) {
        SetValue(u"COM_STACK", text);
        ASSERT_TRUE(servertest::Adopt(*main, repository->Connection()).IsOk());
        EXPECT_EQ(ORVCOMExceptionWithStack::dumpStack_, on) << orvado::ToUtf8(text);
    }
    EXPECT_EQ(main->ForceStopDelay(), 30);

    // Of two records the first counts.
    auto second = KXSmartPtr<ServerCfg::SysParam>(new ServerCfg::SysParam);
    // A second record for parameter 13, the number of FORCE_STOP_SERVER_DELAY, under a key of its
    // own. Were it to win, the look-up would answer 99 instead of 30.
    second->id = 1000;
    second->paramNumber = 13;
    second->value = ORVData(u"99");
    main->GetConfig()->sysParams[second->id] = second;
    EXPECT_EQ(FindSystemParameter(*main->GetConfig(), u"FORCE_STOP_SERVER_DELAY")->value.AsInteger(0), 30);

    repository->Execute(u"delete from ORV_SYSPARAM where PARAMNUMBER in (7, 13)");
    // The loop above ended with 'on', which left the switch false. Setting it to true by hand
    // shows that a load without the record does not write it at all.
    ORVCOMExceptionWithStack::dumpStack_ = true;
    ASSERT_TRUE(servertest::Adopt(*main, repository->Connection()).IsOk());
    EXPECT_EQ(main->ForceStopDelay(), -1);
    EXPECT_TRUE(ORVCOMExceptionWithStack::dumpStack_) << "no COM_STACK leaves the switch";
    ORVCOMExceptionWithStack::dumpStack_ = stacks;
}

TEST_P(SystemParameters, UsageOfTheDatabaseAdapter) {
    orvcom::Object<servertest::EventSink<IORVServerMainEvents>>* sink = nullptr;
    ASSERT_EQ(orvcom::CreateObject(&sink, events, "v1", S_OK), S_OK);
    const orvcom::ComPtr<IORVServerMainEvents> hold(sink);
    Advise(sink, IORVServerMainEvents::iid);
    ORVPropertyCollection properties = ORVAdapter::gGetInstance(u"OLEDB")->vGetConnectProperties();
    main->PrintUsage(properties);
    // The output reaches the sink asynchronously; reading the log before it has drained could miss
    // the last lines.
    main->Output().WaitUntilDrained();
    std::string text;
    for (const std::string& line : events.Lines()) {
        // In "v1 0 2 text" the search starts at index 5, past the first two blanks, finds the
        // blank at 6 and keeps what follows from index 7.
        text += line.substr(line.find(' ', 5) + 1);  // "v1 0 2 " off
    }
    EXPECT_EQ(text, kOleDbUsage);
}

SERVER_REPOSITORY_TESTS(SystemParameters);

// The whole text has to match: " yes" with a leading blank and "11" are false although they
// contain a true text. Empty data is false too.
TEST(SystemParameterFlag, TrueTexts) {
    for (const char16_t* text : {u"true", u"TRUE", u"Yes", u"yes", u"1"}) {
        EXPECT_TRUE(SystemParameterFlag(ORVData(text))) << orvado::ToUtf8(text);
    }
    for (const char16_t* text : {u"on", u"0", u"y", u"", u" yes", u"11"}) {
        EXPECT_FALSE(SystemParameterFlag(ORVData(text))) << orvado::ToUtf8(text);
    }
    EXPECT_FALSE(SystemParameterFlag(ORVData()));
}

// SQLServer is named by its Database, Oracle and a missing provider by DataSource. Other takes
// Database or DSN out of the connection string, braces removed, and ignores DataSource ("2:" gives
// "repo"). A string with neither yields an empty name, so the password in it cannot show up.
TEST(RepositoryName, ByProviderAndNeverTheConnectionString) {
    const struct {
        std::vector<std::pair<const char16_t*, const char16_t*>> properties;
        const char* name;
    } cases[] = {
        {{{u"Provider", u"sqlserver"}, {u"Database", u"orvrepo"}, {u"DataSource", u"host1"}}, "orvrepo"},
        {{{u"Provider", u"Oracle"}, {u"Database", u"orvrepo"}, {u"DataSource", u"ORCL"}}, "ORCL"},
        {{{u"DataSource", u"plain"}}, "plain"},
        {{{u"Provider", u"Other"}, {u"DataSource", u"2:"},
          {u"ConnectionString", u"Driver=PostgreSQL;Server=db;Database=repo;UID=orv;PWD=secret"}},
         "repo"},
        {{{u"Provider", u"other"}, {u"ConnectionString", u"DSN={Repository DSN};PWD=secret"}}, "Repository DSN"},
        {{{u"Provider", u"Other"}, {u"ConnectionString", u"Driver=SQLite3;PWD=secret"}}, ""},
    };
    for (const auto& c : cases) {
        ORVPropertyCollection properties;
        for (const auto& [name, value] : c.properties) {
            properties.Add(ORVProperty(KXString(name), ORVData(KXString(value)), 3));
        }
        EXPECT_EQ(RepositoryName(properties).AsUTF8(), c.name);
    }
}

}  // namespace
