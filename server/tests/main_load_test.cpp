// The main's configuration loaded from the argument line: the connect switches, the defaults and
// the refusals, the reload rule, the replay settings and the command-line run in this process.
#include <gtest/gtest.h>

#include <unistd.h>

#include <mutex>

#include "AdoConnection.h"
#include "MainRunFixture.h"
#include "ORVServer/ORVServerMessage.h"
#include "ServerConfig/ORVRunLog.h"
#include "ServerMainFixture.h"

namespace {

using servertest::ArgumentLine;
using servertest::ConnectArguments;
using servertest::Numbers;
using servertest::TextOf;

std::string Text(int32_t number) {
    return ORVServerText(number).AsUTF8();
}

std::u16string SetParameter(const char16_t* name, const char16_t* value) {
    return std::u16string(u"update ORV_SYSPARAM set PARAMVALUE = ") + value +
           u" where PARAMNUMBER = (select TYPENUMBER from ORV_SYSPARAMTYPE where TYPENAME = '" + name + u"')";
}

// Whether the SQL text holds the lower-case part, in any case.
bool Mentions(std::string text, const std::string& part) {
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text.find(part) != std::string::npos;
}

// Every SQL text the process sends while it lives.
class SqlLog {
public:
    SqlLog() {
        orvado::SetSqlRecorder([this](std::u16string_view sql) {
            const std::lock_guard<std::mutex> hold(lock_);
            texts_.push_back(orvado::ToUtf8(std::u16string(sql)));
        });
    }
    ~SqlLog() { orvado::SetSqlRecorder(nullptr); }
    std::vector<std::string> Texts() {
        const std::lock_guard<std::mutex> hold(lock_);
        return texts_;
    }
    bool Mentions(const std::string& part) {
        for (const std::string& text : Texts()) {
            if (::Mentions(text, part)) {
                return true;
            }
        }
        return false;
    }

private:
    std::mutex lock_;
    std::vector<std::string> texts_;
};

class MainLoad : public servertest::RunTest {
protected:
    // What the main printed, one line each, once its writer drained.
    std::string Printed() {
        main->Output().WaitUntilDrained();
        return events.Text();
    }
    void Listen() {
        ASSERT_EQ(orvcom::CreateObject(&sink, events, "v1", S_OK), S_OK);
        hold = orvcom::ComPtr<IUnknown>(static_cast<IORVServerMainEvents*>(sink));
        orvcom::ComPtr<IConnectionPoint> point;
        ASSERT_EQ(main->FindConnectionPoint(IORVServerMainEvents::iid, point.Put()), S_OK);
        uint32_t cookie = 0;
        ASSERT_EQ(point->Advise(sink, &cookie), S_OK);
    }

    servertest::EventLog events;
    orvcom::Object<servertest::EventSink<IORVServerMainEvents>>* sink = nullptr;
    orvcom::ComPtr<IUnknown> hold;
};

// Without LANGUAGE and ADAPTER: English and the database adapter; the banner names the repository
// by its name alone, never by its connection string.
TEST_P(MainLoad, DefaultsAndTheBanner) {
    Listen();
    const ORVStatus loaded = Load();
    ASSERT_TRUE(loaded.IsOk()) << TextOf(loaded);
    EXPECT_EQ(main->GetSchemaVersion(), 0);
    EXPECT_EQ(ORVServerMessageFile().GetLanguage(), KXString(u"ENU"));
    ASSERT_NE(main->GetConfig(), nullptr);
    EXPECT_NE(main->GetConfig()->FindProfileByName(u"daily"), nullptr);
    BSTR name = nullptr;
    ASSERT_EQ(main->get_ServerName(&name), S_OK);
    const std::string repositoryName = orvcom::ToUtf8(orvcom::BstrView(name));
    SysFreeString(name);
    const std::string printed = Printed();
    EXPECT_NE(printed.find(Text(5160) + " '" + repositoryName + "'..."), std::string::npos) << printed;
    EXPECT_EQ(printed.find("ConnectionString"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("Driver="), std::string::npos) << printed;
}

// A language in small letters names the same catalogue and type rows.
TEST_P(MainLoad, LanguageInSmallLetters) {
    const ORVStatus loaded = Load({"/LANGUAGE:enu"});
    ASSERT_TRUE(loaded.IsOk()) << TextOf(loaded);
    EXPECT_EQ(ORVServerMessageFile().GetLanguage(), KXString(u"ENU"));
}

// Arguments that cannot load: each a clear error, and nothing loaded.
TEST_P(MainLoad, ArgumentsThatCannotLoad) {
    const std::vector<std::string> connect = ConnectArguments(*repository, true);
    const auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> words = extra;
        words.insert(words.end(), connect.begin(), connect.end());
        return words;
    };
    const struct {
        std::vector<std::string> words;
        int32_t number;
        std::string text;
    } cases[] = {
        {{"/Provider:__NULL", "/Database:x"}, 5084, "Provider"},
        {{}, 5084, "Provider"},
        {with({"/LANGUAGE:EN'U"}), 5234, "EN'U"},
        {with({"/LANGUAGE:"}), 5234, ""},
        {with({"/LANGUAGE:ABCDEFGHI"}), 5234, "ABCDEFGHI"},
        {with({"/ADAPTER:NoSuchAdapter"}), 5085, "NoSuchAdapter"},
    };
    for (const auto& c : cases) {
        const KXCommandLine line = ArgumentLine(c.words);
        const ORVStatus status = main->LoadConfigFromArguments(false, &line);
        EXPECT_TRUE(status.IsError()) << ::testing::PrintToString(c.words);
        const std::vector<int32_t> numbers = Numbers(status);
        EXPECT_TRUE(std::find(numbers.begin(), numbers.end(), c.number) != numbers.end())
            << ::testing::PrintToString(c.words) << TextOf(status);
        EXPECT_NE(TextOf(status).find(c.text), std::string::npos) << TextOf(status);
        EXPECT_EQ(main->GetSchemaVersion(), -1);
    }
}

// Provider "sqlserver" without Server: this host's name, shown in the banner.
TEST_P(MainLoad, SqlServerWithoutServerTakesTheHostName) {
    Listen();
    const KXCommandLine line = ArgumentLine({"/Provider:sqlserver", "/Database:Repo", "/User:u"});
    const ORVStatus status = main->LoadConfigFromArguments(false, &line);
    EXPECT_TRUE(status.IsError());
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    const std::string printed = Printed();
    EXPECT_NE(printed.find(Text(5160) + " 'Repo' (" + host + ")..."), std::string::npos) << printed;
}

// A second load reads SCHEMA_VERSION only while it and the arguments are unchanged; a raised
// version, or other arguments, load anew; a run in progress refuses that.
TEST_P(MainLoad, ReloadsWhenTheVersionOrTheArgumentsChange) {
    ASSERT_TRUE(Load().IsOk());
    {
        SqlLog log;
        ASSERT_TRUE(Load().IsOk());
        ASSERT_FALSE(log.Texts().empty());
        for (const std::string& text : log.Texts()) {
            EXPECT_TRUE(Mentions(text, "orv_sysparam")) << text;
        }
        EXPECT_FALSE(log.Mentions("schema_metaversion"));
    }
    {
        SqlLog log;
        ASSERT_TRUE(Load({"/DataSource:elsewhere"}).IsOk());
        EXPECT_TRUE(log.Mentions("orv_profile"));
    }
    repository->Execute(SetParameter(u"SCHEMA_VERSION", u"'7'"));
    {
        SqlLog log;
        ASSERT_TRUE(Load({"/DataSource:elsewhere"}).IsOk());
        EXPECT_TRUE(log.Mentions("orv_profile"));
        EXPECT_EQ(main->GetSchemaVersion(), 7);
    }
    main->ChangeRunningCount(true);
    EXPECT_TRUE(Load({"/DataSource:elsewhere"}).IsOk());  // current: nothing to do
    const ORVStatus refused = Load();
    main->ChangeRunningCount(false);
    EXPECT_EQ(Numbers(refused), std::vector<int32_t>{5112}) << TextOf(refused);
    EXPECT_EQ(main->GetSchemaVersion(), 7);
}

// A repository of another version fails the load, and the next call loads again.
TEST_P(MainLoad, AFailedLoadLoadsAgainNextTime) {
    repository->Execute(SetParameter(u"VERSION", u"'2.3'"));
    const ORVStatus failed = Load();
    EXPECT_TRUE(failed.IsError());
    EXPECT_NE(TextOf(failed).find("2.3.0"), std::string::npos) << TextOf(failed);
    EXPECT_EQ(main->GetSchemaVersion(), -1);
    repository->Execute(SetParameter(u"VERSION", u"'2.3.0'"));
    main->SetAbortRequested(false);
    const ORVStatus loaded = Load();
    EXPECT_TRUE(loaded.IsOk()) << TextOf(loaded);
    EXPECT_EQ(main->GetSchemaVersion(), 0);
}

// REPLAY_MAX_NUMBER and REPLAY_DELAY by their leading number, never below 0; null keeps.
TEST_P(MainLoad, ReplaySettings) {
    const struct {
        const char16_t* value;
        int32_t expected;
    } cases[] = {{u"'5'", 5}, {u"'-3'", 0}, {u"'abc'", 0}, {u"'4 times'", 4}, {u"NULL", 4}};
    int32_t version = 0;
    for (const auto& c : cases) {
        repository->Execute(SetParameter(u"REPLAY_MAX_NUMBER", c.value));
        repository->Execute(SetParameter(u"REPLAY_DELAY", c.value));
        const std::u16string raised = u"'" + servertest::Decimal(++version) + u"'";
        repository->Execute(SetParameter(u"SCHEMA_VERSION", raised.c_str()));
        const ORVStatus loaded = Load();
        ASSERT_TRUE(loaded.IsOk()) << TextOf(loaded);
        EXPECT_EQ(ReplaySettings().maxNumber, c.expected) << orvado::ToUtf8(c.value);
        EXPECT_EQ(ReplaySettings().delaySeconds, c.expected) << orvado::ToUtf8(c.value);
    }
}

// The command-line run in this process: the init string is the line rebuilt, each word quoted, so
// that it reads back as given; the instance filter is checked before anything runs.
TEST_P(MainLoad, CommandLineRunInThisProcess) {
    std::vector<std::string> words = ConnectArguments(*repository, true);
    words.insert(words.end(), {"/PROFILE:Daily", "/ARG:two  words", "/NOCONSOLE", "/USERID:tester"});
    int32_t exitCode = -1;
    main->RunFromCommandLine(ArgumentLine(words), exitCode);
    // The transfers end; the script action fails fatally, which aborts the run.
    EXPECT_EQ(exitCode, 3);
    const KXCommandLine again(main->GetInitString(), u"/-", u":", false);
    const KXCommandLine given = ArgumentLine(words);
    for (const char16_t* name : {u"ARG", u"ConnectionString", u"PROFILE", u"USERID"}) {
        EXPECT_EQ(again.GetArg(name, u"absent"), given.GetArg(name, u"absent")) << orvado::ToUtf8(name);
    }
    EXPECT_EQ(again.GetArg(u"ARG", u""), KXString(u"two  words"));
    EXPECT_EQ(
        Rows(
            u"select PROFILENAME, USERID, JOBEXECSTATUS, JOBSTATUS from ORV_JOB where PROFILENAME = 'Daily'"),
        std::vector<std::string>{"Daily|tester|1|4"});

    for (const std::vector<std::string>& ranNothing : std::vector<std::vector<std::string>>{
             {"/PROFILE:Daily", "/INSTANCES:Source,Nowhere"}, {"/PROFILE:NoSuchProfile"}}) {
        std::vector<std::string> run = ConnectArguments(*repository, true);
        run.push_back("/NOCONSOLE");
        run.insert(run.end(), ranNothing.begin(), ranNothing.end());
        exitCode = -1;
        const ORVStatus status = main->RunFromCommandLine(ArgumentLine(run), exitCode);
        EXPECT_EQ(exitCode, 3) << ::testing::PrintToString(ranNothing);
        EXPECT_TRUE(status.IsError()) << ::testing::PrintToString(ranNothing);
    }
    EXPECT_EQ(Sql(u"select count(*) from ORV_JOB where PROFILENAME = 'Daily'"), "1");
}

SERVER_REPOSITORY_TESTS(MainLoad);

}  // namespace
