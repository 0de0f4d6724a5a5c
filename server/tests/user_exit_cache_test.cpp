// The user-exit cache of the main process, made by the configuration's load: its script host, the
// exit modules it loads once and names by their exits, the global scripts, VALIDATE, the stop request
// of a script, and the connection exit that OpenConnection runs.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "MainRunFixture.h"
#include "MemAdapter.h"
#include "ORVServer/ORVServerMessage.h"
#include "ServerCache/UserExitCache.h"
#include "ServerCallBack/ORVServerCallBack.h"
#include "ServerConfig/ORVIdAllocation.h"
#include "ServerMainFixture.h"
#include "UserExitTestSupport.h"
#include "engine/ORVAdapter.h"
#include "engine/ORVMatch.h"
#include "output/ORVOutStream.h"

namespace servertest {
namespace {

// The id is written as two digits, 30 as '3' and '0', so it has to lie between 0 and 99. The text
// is put between single quotes unescaped; scripts passed here must therefore do without single
// quotes and build their strings with double ones.
std::u16string SetScript(int id, const std::u16string& text) {
    return u"update ORV_SCRIPT set TEXT = '" + text + u"' where SCRIPTID = " +
           std::u16string(1, u'0' + id / 10) + std::u16string(1, u'0' + id % 10);
}

// The fixture's scripts made plain: a connection script of DB, a class script of DB's ORDERS, the
// couple ORDERS -> ORDERS_COPY's script, and a service script of ERP's RELEASE.
const std::vector<std::u16string> kScripts = {
    SetScript(30, u"Sub Map() : End Sub"),
    SetScript(32, u"Function OnBeforeOpenConnection(name, properties) : End Function"),
    SetScript(33, u"Function Twice(x) : Twice = 2 * x : End Function"),
    u"insert into ORV_SCRIPT (SCRIPTID, NAME, SCRIPTTYPE, TEXTREADONLY, TEXT) values (34, 'Release', 2, 0, "
    u"'Dim released')",
    u"insert into ORV_SCRIPTCOMPTYPE (COMPTYPEID, SCRIPTID, NAME) values (2, 34, 'RELEASE')",
};

// Each test gets a fresh SQLite repository and a main that has loaded nothing yet. Load has to
// come first: Cache, Host, Instance and Type dereference what the loaded configuration holds. The
// adapter's error state and the reserved ids are static, so they are reset on both sides of a
// test.
class UserExitCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        ORVAdapter::gGetError(true);
        ForgetReservedIds();
        repository = std::make_unique<Repository>(adotest::Db::SQLite);
        repository->Execute(kScripts);
        ASSERT_EQ(orvcom::CreateObject(&main), S_OK);
        main->AddRef();
    }
    void TearDown() override {
        // The main goes before the repository, because its configuration was loaded from that
        // database.
        main->Release();
        ForgetReservedIds();
        repository.reset();
        ORVAdapter::gGetError(true);
    }
    // The rows are written before the main reads the repository, so they are part of the
    // configuration it loads. They stay in the database after UnloadConfiguration, so a second
    // Load in the same test sees the rows of the first as well. Extra words such as /VALIDATE go
    // behind the connect arguments. The status is returned unchecked, since some tests expect the
    // load to fail.
    ORVStatus Load(const std::vector<std::u16string>& rows = {}, const std::vector<std::string>& words = {}) {
        repository->Execute(rows);
        std::vector<std::string> line = ConnectArguments(*repository, true);
        line.insert(line.end(), words.begin(), words.end());
        const KXCommandLine arguments = ArgumentLine(line);
        return main->LoadConfigFromArguments(false, &arguments);
    }
    // Fetched from the main at each call and not stored, as unloading and loading the
    // configuration replaces the cache.
    UserExitCache& Cache() { return *main->GetUserExitCache(); }
    ORVServerUserExit& Host() { return *Cache().GetUserExit(); }
    // Takes the full name, such as "DB.Source"; at() throws for a name the configuration does not
    // have.
    ServerCfg::CompInstance& Instance(const char16_t* name) {
        return *main->GetConfig()->compInstancesByName.at(name);
    }
    ServerCfg::CompType& Type(int32_t id) { return *main->GetConfig()->compTypes.at(id); }

    std::unique_ptr<Repository> repository;
    orvcom::Object<ORVServerMain>* main = nullptr;
};

// Connections in memory named as the server names the instances' connections.
class MemConnections {
public:
    // The names decide what the cache finds: DB.Source and DB.Target are instances of the
    // configuration, Nobody.Here is not. The adapter is declared first because the connections are
    // built from it, and so it is also released last.
    MemConnections()
        : adapter_(new orvmem::MemAdapter(u"Mem")),
          source_(new orvmem::MemConnection(*adapter_, u"DB.Source",
                                            {{u"ORDERS", {{u"ID", ORV::String, 10}}, {}}})),
          target_(new orvmem::MemConnection(*adapter_, u"DB.Target",
                                            {{u"ORDERS_COPY", {{u"ID", ORV::String, 10}}, {}}})),
          stray_(new orvmem::MemConnection(*adapter_, u"Nobody.Here",
                                           {{u"ORDERS", {{u"ID", ORV::String, 10}}, {}}})) {}
    // The classes are dropped in the destructor's body, while the connections and their adapter
    // still exist.
    ~MemConnections() {
        for (orvmem::MemConnection* connection : {source_.GetPtr(), target_.GetPtr(), stray_.GetPtr()}) {
            connection->DropClasses();
        }
    }
    ORVClass& Orders() { return *source_->GetClassP(u"ORDERS"); }
    ORVClass& OrdersCopy() { return *target_->GetClassP(u"ORDERS_COPY"); }
    ORVClass& StrayOrders() { return *stray_->GetClassP(u"ORDERS"); }

private:
    KXSmartPtr<orvmem::MemAdapter> adapter_;
    KXSmartPtr<orvmem::MemConnection> source_, target_, stray_;
};

TEST_F(UserExitCacheTest, EachExitIsItsOwnModuleNamedAfterIt) {
    const ORVStatus loaded = Load();
    ASSERT_TRUE(loaded.IsOk()) << TextOf(loaded);
    MemConnections connections;
    // Starting from -1 lets the check below catch a look-up that returns OK but finds nothing.
    int32_t connection = -1, service = -1, couple = -1, cls = -1;
    EXPECT_TRUE(Cache().FindConnectionExit(Instance(u"DB.Source"), connection).IsOk());
    EXPECT_TRUE(Cache().FindServiceExit(Type(2), u"RELEASE", service).IsOk());
    EXPECT_TRUE(Cache().FindClassCoupleExit(connections.Orders(), &connections.OrdersCopy(), couple).IsOk());
    EXPECT_TRUE(Cache().FindClassCoupleExit(connections.Orders(), nullptr, cls).IsOk());
    const struct {
        int32_t id;
        const char16_t* module;
    } exits[] = {{connection, u"DB.Connection"},
                 {service, u"ERP.RELEASE"},
                 {couple, u"DB.ORDERS-DB.ORDERS_COPY"},
                 {cls, u"DB.ORDERS"}};
    for (const auto& exit : exits) {
        EXPECT_NE(exit.id, -1) << KXString(exit.module).AsUTF8();
        EXPECT_EQ(Host().GetModuleIndex(exit.module), exit.id) << KXString(exit.module).AsUTF8();
    }
    // The class script is a module of its own: its procedures run there.
    orvcom::Variant x = orvcom::Variant::I4(21), result;
    // Twice is defined in the class script only, so 21 giving 42 shows that the index really leads
    // to that script's module.
    ASSERT_TRUE(Host().Run(u"Twice", cls, {&x}, result));
    EXPECT_EQ(result.lVal, 42);
}

// Two different reasons for -1 are told apart: ERP has no connection script, which is OK, while DB
// has one that does not compile, which is an error the first time and OK from then on. A caller
// that needs the error has to take it from the first look-up.
TEST_F(UserExitCacheTest, ALookupIsAnsweredFromTheCacheAfterTheFirst) {
    // DB's connection script does not go in; ERP has none.
    const ORVStatus loaded = Load({SetScript(32, u"Sub OnBeforeOpenConnection(")});
    ASSERT_TRUE(loaded.IsOk()) << TextOf(loaded);
    // Set to 0 so that the -1 below can only have been written by the look-up.
    int32_t id = 0;
    EXPECT_TRUE(Cache().FindConnectionExit(Instance(u"ERP.Plant"), id).IsOk());
    EXPECT_EQ(id, -1);
    const ORVStatus failed = Cache().FindConnectionExit(Instance(u"DB.Source"), id);
    EXPECT_TRUE(failed.IsError());
    EXPECT_NE(TextOf(failed).find("DB.Connection"), std::string::npos) << TextOf(failed);
    EXPECT_EQ(id, -1);
    // Counted after the failed attempt, so that a second attempt to load the broken script would
    // show as a change.
    const int32_t afterFailure = Host().ModuleCount();
    // Reported once: the other instance of DB and the second look-ups answer -1 without the host.
    for (const char16_t* instance : {u"DB.Target", u"DB.Source", u"ERP.Plant"}) {
        id = 0;
        EXPECT_TRUE(Cache().FindConnectionExit(Instance(instance), id).IsOk());
        EXPECT_EQ(id, -1);
    }
    EXPECT_EQ(Host().ModuleCount(), afterFailure);
    // The class of a connection that belongs to no instance is searched again at every call.
    MemConnections connections;
    // DB does have a script for a class named ORDERS; it is not found here because the
    // connection's name leads to no instance.
    EXPECT_TRUE(Cache().FindClassCoupleExit(connections.StrayOrders(), nullptr, id).IsOk());
    EXPECT_EQ(id, -1);
}

// The script belongs to the component type, so DB.Source and DB.Target have to end up in one
// module.
TEST_F(UserExitCacheTest, InstancesOfOneTypeShareTheirConnectionModule) {
    ASSERT_TRUE(Load().IsOk());
    int32_t source = -1, target = -1;
    EXPECT_TRUE(Cache().FindConnectionExit(Instance(u"DB.Source"), source).IsOk());
    const int32_t modules = Host().ModuleCount();
    EXPECT_TRUE(Cache().FindConnectionExit(Instance(u"DB.Target"), target).IsOk());
    // Without this check, two failed look-ups would agree on -1 and pass as shared.
    EXPECT_NE(source, -1);
    EXPECT_EQ(target, source);
    EXPECT_EQ(Host().ModuleCount(), modules);
}

// A script record with no text is accepted when field couples do the mapping, and reported when
// there are none either. In both cases a module is made under the couple's name and its index is
// returned. The order of the cases matters: both use one repository, so the deleted field couples
// would be missing from a case that came later.
TEST_F(UserExitCacheTest, AnEmptyCoupleScriptNeedsFieldCouples) {
    const struct {
        const char* name;
        std::vector<std::u16string> rows;
        bool reported;
    } cases[] = {
        {"with field couples", {u"update ORV_SCRIPT set TEXT = NULL where SCRIPTID = 30"}, false},
        {"without",
         {u"update ORV_SCRIPT set TEXT = NULL where SCRIPTID = 30",
          u"delete from ORV_FIELDCOUPLE where CLASSCOUPLEID = 40"},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Load(c.rows).IsOk());
        MemConnections connections;
        int32_t id = -1;
        const ORVStatus found =
            Cache().FindClassCoupleExit(connections.Orders(), &connections.OrdersCopy(), id);
        EXPECT_EQ(Host().GetModuleIndex(u"DB.ORDERS-DB.ORDERS_COPY"), id);
        EXPECT_NE(id, -1);
        if (c.reported) {
            // The whole list is compared, so the message must be the only entry and must end with
            // the couple's name.
            EXPECT_EQ(Entries(found),
                      (std::vector<std::string>{"F:-1:" + ServerMessage(5227) + "DB.ORDERS-DB.ORDERS_COPY"}));
        } else {
            EXPECT_TRUE(found.IsOk()) << TextOf(found);
        }
        main->UnloadConfiguration();
    }
}

// Calling CreateUserExit again with false must keep the host, its registration with the adapter's
// manager and the modules loaded so far. A new host would make the indexes handed out earlier
// meaningless.
TEST_F(UserExitCacheTest, CreateUserExitWithoutForceOnlyResetsTheApplicationObject) {
    ASSERT_TRUE(Load().IsOk());
    // Taken after Load, so the registration made by loading is already in the number and one more
    // would show.
    const size_t managers = ORVAdapter::gGetManager().GetNbUserExit();
    ORVServerUserExit* host = Cache().GetUserExit().GetPtr();
    int32_t first = -1;
    EXPECT_TRUE(Cache().FindConnectionExit(Instance(u"DB.Source"), first).IsOk());
    const int32_t modules = Host().ModuleCount();
    for (int again = 0; again < 2; ++again) {
        EXPECT_TRUE(Cache().CreateUserExit(false).IsOk());
    }
    EXPECT_EQ(Cache().GetUserExit().GetPtr(), host);
    EXPECT_EQ(ORVAdapter::gGetManager().GetNbUserExit(), managers);
    int32_t second = -1;
    EXPECT_TRUE(Cache().FindConnectionExit(Instance(u"DB.Source"), second).IsOk());
    // The same index together with an unchanged module count shows that the cached answer still
    // fits the host.
    EXPECT_EQ(second, first);
    EXPECT_EQ(Host().ModuleCount(), modules);
}

TEST_F(UserExitCacheTest, GlobalScriptsLoadInOrderUntilOneFails) {
    // Builds the insert for a script of type 4, the type the configuration loads as global.
    const auto global = [](const char16_t* id, const char16_t* name, const char16_t* text) {
        return u"insert into ORV_SCRIPT (SCRIPTID, NAME, SCRIPTTYPE, TEXTREADONLY, TEXT) values (" +
               std::u16string(id) + u", '" + name + u"', 4, 0, '" + text + u"')";
    };
    // Each case adds to the one before; scripts load in the order of their ids.
    const struct {
        const char* name;
        std::vector<std::u16string> rows;
        bool loads;
        bool answerDefined;
    } cases[] = {
        {"none", {u"update ORV_SCRIPT set SCRIPTTYPE = 0 where SCRIPTID = 31"}, true, false},
        {"one", {global(u"36", u"Answers", u"Function Answer() : Answer = 42 : End Function")}, true, true},
        {"a broken one before it stops the walk", {global(u"35", u"Broken", u"Sub Half(")}, false, false},
    };
    // In the last case the broken script has id 35 and Answers has 36. The walk stops at 35, so
    // Answer is not defined although its own script is fine and loaded in the case before.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ORVStatus loaded = Load(c.rows);
        EXPECT_EQ(loaded.IsOk(), c.loads) << TextOf(loaded);
        if (!c.loads) {
            EXPECT_EQ(loaded.GetContext(ORVServerText(5114)).AsString(u"").AsUTF8(), "Broken")
                << TextOf(loaded);
        }
        orvcom::Variant result;
        // Global scripts share module 0, so Answer is called there. Run gives false when no such
        // function exists, which is how the test sees that its script was not loaded.
        EXPECT_EQ(Host().Run(u"Answer", 0, {}, result), c.answerDefined);
        Host().GetLogMsg().Reset();
        main->UnloadConfiguration();
    }
}

// With /VALIDATE a script that fails does not end the walk, unlike the loading of the global
// scripts: both broken scripts appear in one status and the main is not asked to abort. The second
// half checks what gets printed, which depends on the verbose mode.
TEST_F(UserExitCacheTest, ValidateChecksEveryScriptAndStopsNothing) {
    servertest::EventLog events;
    orvcom::Object<EventSink<IORVServerMainEvents>>* sink = nullptr;
    ASSERT_EQ(orvcom::CreateObject(&sink, events, "v1", S_OK), S_OK);
    // Keeps a reference for the whole test, so the sink lives for as long as the main may call it.
    const orvcom::ComPtr<IUnknown> hold(static_cast<IORVServerMainEvents*>(sink));
    orvcom::ComPtr<IConnectionPoint> point;
    ASSERT_EQ(main->FindConnectionPoint(IORVServerMainEvents::iid, point.Put()), S_OK);
    uint32_t cookie = 0;
    ASSERT_EQ(point->Advise(sink, &cookie), S_OK);
    // The main outlives this body and prints as it ends: the sink leaves before its log does.
    const std::shared_ptr<void> leave(nullptr, [&](void*) { point->Unadvise(cookie); });

    // Two scripts that do not compile: both are reported, and nobody is asked to stop.
    const ORVStatus loaded = Load({SetScript(30, u"Sub Map("), SetScript(33, u"Sub Class(")}, {"/VALIDATE"});
    EXPECT_TRUE(loaded.IsError());
    const std::string text = TextOf(loaded);
    EXPECT_NE(text.find("MapOrders"), std::string::npos) << text;
    EXPECT_NE(text.find("OrderClass"), std::string::npos) << text;
    EXPECT_FALSE(main->IsAbortRequested());

    // A global setting, put back after the loop for the tests that follow.
    const int32_t verbose = ORVCurrentVerboseMode;
    for (const int32_t mode : {0, 1}) {
        ORVCurrentVerboseMode = mode;
        // Lines still on their way from the load or the previous round have to arrive before the
        // count, or they would be taken for lines of this round.
        main->Output().WaitUntilDrained();
        const size_t before = events.Lines().size();
        EXPECT_TRUE(Cache().ValidateAllScripts().IsError());
        // There are two stages to empty: the flush hands over what the stream still holds, then
        // the wait lets the main's output deliver it to the sink.
        OutStream.flush();
        main->Output().WaitUntilDrained();
        std::vector<std::string> lines = events.Lines();
        lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(before));
        size_t named = 0;
        for (const std::string& line : lines) {
            named += line.find(ServerMessage(5147) + ": ") != std::string::npos ? 1 : 0;
        }
        // Mode 0 names no script; mode 1 prints one line per script of the configuration, the
        // broken ones included.
        EXPECT_EQ(named, mode == 0 ? 0u : main->GetConfig()->scripts.size())
            << ::testing::PrintToString(lines);
    }
    ORVCurrentVerboseMode = verbose;
}

// The script is loaded directly into the host and belongs to no component, so the abort can only
// come from the fatal state the hook leaves. The flag is checked before the call as well, as it
// would prove nothing if it were already set.
TEST_F(UserExitCacheTest, AFatalStateOfAScriptAbortsTheMainsSlaves) {
    ASSERT_TRUE(Load().IsOk());
    int32_t m = -1;
    ASSERT_TRUE(
        Host()
            .LoadScript(m, u"Function OnAfterLastObject()\nLogMsg.RaiseFatal \"stop\"\nEnd Function", u"M")
            .IsOk());
    EXPECT_FALSE(main->IsAbortRequested());
    EXPECT_TRUE(Host().InvokeNoArgumentHook(m, kOnAfterLastObject).IsFatal());
    EXPECT_TRUE(main->IsAbortRequested());
    // Cleared again so that the main is not still in the aborted state when TearDown releases it.
    main->SetAbortRequested(false);
}

// OpenConnection runs the connection exit with the instance's own name and the properties it opens
// with; a hook that opens another instance's connection leaves the outer call's warning alone.
TEST_F(UserExitCacheTest, OpenConnectionRunsTheConnectionExitNestedCallsKeepTheirOwnState) {
    // Source opens the database once the script has said where it lies; Target knows it.
    const adotest::TestDatabase db(adotest::Db::SQLite);
    // This line of script replaces the text 'nowhere' stored for Source. Source can therefore open
    // only if OpenConnection uses the properties as the hook left them.
    const std::u16string connect =
        u"properties(\"ConnectionString\").Value = \"" + db.ConnectionString() + u"\"\n";
    std::vector<std::u16string> rows = {
        u"insert into ORV_CONNECTPARAM (COMPINSTANCEID, NAME, VALUE) values (10, 'Provider', 'Other')",
        u"insert into ORV_CONNECTPARAM (COMPINSTANCEID, NAME, VALUE) values (10, 'ConnectionString', "
        u"'nowhere')",
        u"insert into ORV_CONNECTPARAM (COMPINSTANCEID, NAME, VALUE) values (11, 'Provider', 'Other')",
        u"insert into ORV_CONNECTPARAM (COMPINSTANCEID, NAME, VALUE) values (11, 'ConnectionString', '" +
            db.ConnectionString() + u"')"};
    // One script serves both instances and branches on the name. Opening Source sets its
    // connection string, raises "outer" and calls Nest.Open, which opens Target while the outer
    // hook is still running; that inner run takes the Else branch and raises "inner Target". With
    // shared state the inner call would wipe out the outer warning or add its own to it.
    rows.push_back(SetScript(32,
                             u"Function OnBeforeOpenConnection(name, properties)\n"
                             u"If name = \"Source\" Then\n" +
                                 connect +
                                 u"LogMsg.RaiseWarning \"outer\"\nNest.Open\n"
                                 u"Else\nLogMsg.RaiseWarning \"inner \" & name\nEnd If\n"
                                 u"End Function"));
    ASSERT_TRUE(Load(rows).IsOk());
    ORVStatus inner;
    const orvcom::ComPtr<IDispatch> nest = CallbackObject::Make(
        [&] { inner = Instance(u"DB.Target").OpenConnection(*main->GetConfig(), &Cache()); });
    // Has to be added before Source opens, because the script looks up the name Nest when it runs.
    ASSERT_TRUE(Host().AddObject(u"Nest", nest.Get()));

    const ORVStatus outer = Instance(u"DB.Source").OpenConnection(*main->GetConfig(), &Cache());
    const auto warnings = [](const ORVStatus& status) {
        std::vector<std::string> found;
        for (const std::string& entry : Entries(status)) {
            // Keeps the entries that start with "W:-1:" and cuts off these five characters, so
            // "W:-1:outer" becomes "outer".
            if (entry.rfind("W:-1:", 0) == 0) {
                found.push_back(entry.substr(5));
            }
        }
        return found;
    };
    EXPECT_EQ(warnings(outer), (std::vector<std::string>{"outer"})) << TextOf(outer);
    EXPECT_EQ(warnings(inner), (std::vector<std::string>{"inner Target"})) << TextOf(inner);
    for (const char16_t* instance : {u"DB.Source", u"DB.Target"}) {
        ASSERT_TRUE(Instance(instance).connection) << TextOf(outer);
        EXPECT_TRUE(Instance(instance).connection->IsValid());
    }
    // Closed here because the database is local to this test and goes at the end of it, while the
    // main with its instances lives until TearDown.
    Instance(u"DB.Source").CloseConnection();
    Instance(u"DB.Target").CloseConnection();
    ORVAdapter::gGetError(true);
}

// ---- The hook objects the cache's host serves ------------------------------------------------------------

// A connection script that counts the calls of its connection hooks; Calls() answers "open/close".
std::u16string CountingConnectionScript() {
    // The variables start out Empty, which CStr would turn into an empty text. Adding 0 makes them
    // numbers, so no calls at all reads "0/0" and not "/".
    return SetScript(32, u"Dim opened, closed\nSub OnOpenConnection(c) : opened = opened + 1 : End Sub\n"
                         u"Sub OnCloseConnection(c) : closed = closed + 1 : End Sub\n"
                         u"Function Calls() : Calls = CStr(0 + opened) & \"/\" & CStr(0 + closed) : End Function");
}

std::string Calls(ORVServerUserExit& host, int32_t module) {
    orvcom::Variant result;
    // A failed call or an answer that is no string gives a text that can match no expected count,
    // so the comparison fails with a readable reason.
    if (!host.Run(u"Calls", module, {}, result) || result.vt != VT_BSTR) {
        return "no answer";
    }
    return orvcom::ToUtf8(orvcom::BstrView(result.bstrVal));
}

// The hooks are called by hand with names taken from the table. Three names of the server's own
// raise nothing, while "xORVLockDB" does, so a reserved name inside a longer one is not enough. A
// warning already in the status lets the open hook run but holds back the close hook: "1/0".
TEST_F(UserExitCacheTest, TheServersOwnConnectionsRaiseNoExitAndAWarningKeepsOnlyTheCloseFromRunning) {
    int32_t module = -1;
    KXSmartPtr<orvmem::MemAdapter> adapter(new orvmem::MemAdapter(u"Mem"));
    struct Case {
        const char16_t* name;
        ORV::StatusType before;  // what the status holds when the hooks fire
        const char* calls;       // the script's counts after the open and the close
    };
    const Case cases[] = {
        {u"ORVSlaveConnection_7", ORV::OK, "0/0"}, {u"ORVLockDB", ORV::OK, "0/0"},
        {u"ORVConfig", ORV::OK, "0/0"},           {u"xORVLockDB", ORV::OK, "1/1"},
        {u"DB.Source", ORV::Warning, "1/0"},      {u"DB.Source", ORV::OK, "1/1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(KXString(c.name).AsUTF8());
        ASSERT_TRUE(Load({CountingConnectionScript()}).IsOk());
        // Gives the index of the module whose counters are read after the hooks have fired.
        ASSERT_TRUE(Cache().FindConnectionExit(Instance(u"DB.Source"), module).IsOk());
        // Every name is taken for DB.Source's connection, so that only the name decides.
        main->GetConfig()->compInstancesByName[c.name] = &Instance(u"DB.Source");
        KXSmartPtr<orvmem::MemConnection> connection(
            new orvmem::MemConnection(*adapter, c.name, {{u"ORDERS", {{u"ID", ORV::String, 10}}, {}}}));
        // The cache keeps its hook objects and destroys them.
        auto* hooks = new ORVServerCallBackAdapter(Cache());
        ORVStatus status = c.before == ORV::OK ? ORVStatus() : ORVStatus(c.before, 5186);
        ORVConnection* opened = connection.GetPtr();
        hooks->OnAfterOpen(status, adapter.GetPtr(), opened);
        hooks->OnBeforeClose(status, opened);
        EXPECT_EQ(Calls(Host(), module), c.calls);
        connection->DropClasses();
        // The next case loads the script anew, so its counters start from nothing again.
        main->UnloadConfiguration();
    }
}

// ORDERS has the class script 33 and so ends up with two exits; ORDERS_COPY has none and gets the
// counting one alone. OnAfterOpen is called directly with memory connections, which the cache
// recognises by their names.
TEST_F(UserExitCacheTest, AnOpenedConnectionsClassesWithAClassScriptGetTheirOwnHook) {
    ASSERT_TRUE(Load().IsOk());
    MemConnections connections;
    auto* hooks = new ORVServerCallBackAdapter(Cache());
    ORVStatus status;
    // DB has a script for ORDERS: its class gets the class hook beside the counting one.
    ORVConnection* source = connections.Orders().GetConnectionP();
    hooks->OnAfterOpen(status, nullptr, source);
    EXPECT_TRUE(status.IsOk()) << TextOf(status);
    EXPECT_EQ(connections.Orders().ObjectUE().GetNbUserExit(), 2u);
    ORVConnection* target = connections.OrdersCopy().GetConnectionP();
    hooks->OnAfterOpen(status, nullptr, target);
    EXPECT_EQ(connections.OrdersCopy().ObjectUE().GetNbUserExit(), 1u);
}

// The couple ORDERS -> ORDERS_COPY with its one field couple ID -> ID, and the script given.
std::vector<std::u16string> OneCouple(const char16_t* script) {
    // Removing couple 41 and field couple 61 leaves couple 40 with a single field couple, so a
    // match has exactly one entry to check. A null argument takes the script away from the couple
    // altogether, which is not the same as a script whose text is NULL.
    return {u"delete from ORV_CLASSCOUPLE where CLASSCOUPLEID = 41",
            u"delete from ORV_FIELDCOUPLE where FIELDCOUPLEID = 61",
            script ? SetScript(30, script) : u"update ORV_CLASSCOUPLE set SCRIPTID = NULL where CLASSCOUPLEID = 40"};
}

// The field couples have to be applied even though there is no script module to hang a match hook
// on. The match shows one matched field and no exit.
TEST_F(UserExitCacheTest, ACoupleWithoutAScriptStillGetsItsFieldCouplesMatched) {
    ASSERT_TRUE(Load(OneCouple(nullptr)).IsOk());
    MemConnections connections;
    ORVMatch* match = ORVMatchContainer::gMatchClass(&connections.Orders(), &connections.OrdersCopy(), false);
    ASSERT_NE(match, nullptr);
    ASSERT_EQ(match->GetInfo().size(), 1u);
    EXPECT_EQ(match->GetInfo()[0].status, ORVMatch::Matched);
    EXPECT_EQ(match->UE().GetNbUserExit(), 0u) << "no exit, no match hook";
    // The container is static and would keep the match beyond this test, while the two classes go
    // with the local connections.
    ORVMatchContainer::gUnmatchClass(&connections.Orders(), &connections.OrdersCopy());
}

// The script writes its calls into a module variable that Seen returns, so one text proves both
// which hooks ran and in what order. The match hooks fire inside gMatchClass, the copy hooks
// inside CopyFrom.
TEST_F(UserExitCacheTest, TheCouplesScriptRunsAroundTheMatchAndEachCopy) {
    ASSERT_TRUE(Load(OneCouple(u"Dim trail\n"
                               u"Sub OnBeforeCreateMatch(s, t) : trail = trail & \"match \" & s.Name & \">\" & t.Name & \";\" : End Sub\n"
                               u"Sub OnAfterCreateMatch(s, t) : trail = trail & \"matched;\" : End Sub\n"
                               u"Sub OnBeforeCopy(s, t, n) : trail = trail & \"copy \" & s.ID & \" [\" & t.ID & \"] \" & n & \";\" : End Sub\n"
                               u"Sub OnAfterCopy(s, t, n)\n"
                               u"  trail = trail & \"copied [\" & t.ID & \"] \" & n & \";\"\n"
                               u"  LogMsg.RaiseWarning \"look at \" & t.ID\n"
                               u"End Sub\n"
                               u"Function Seen() : Seen = trail : End Function"))
                    .IsOk());
    MemConnections connections;
    ORVMatch* match = ORVMatchContainer::gMatchClass(&connections.Orders(), &connections.OrdersCopy(), false);
    ASSERT_NE(match, nullptr);
    EXPECT_EQ(match->UE().GetNbUserExit(), 1u);
    ORVObject source = connections.Orders().NewObject();
    ASSERT_TRUE(source.SetData(u"ID", ORVData(KXString(u"A1"))).IsOk());
    ORVObject target = connections.OrdersCopy().NewObject();
    const ORVStatus copied = target.CopyFrom(source, true, match);
    // The warning raised in OnAfterCopy comes back in the status of the copy. It reads "look at
    // A1", so the hook already saw the value copied into the target.
    EXPECT_TRUE(copied.HasWarningMessages()) << TextOf(copied);
    EXPECT_NE(TextOf(copied).find("look at A1"), std::string::npos) << TextOf(copied);
    int32_t module = -1;
    // Looking the couple up again gives the module the match used; a freshly loaded one would have
    // an empty trail.
    ASSERT_TRUE(Cache().FindClassCoupleExit(connections.Orders(), &connections.OrdersCopy(), module).IsOk());
    orvcom::Variant result;
    ASSERT_TRUE(Host().Run(u"Seen", module, {}, result));
    // The target's ID is empty in OnBeforeCopy, hence "[]", and holds A1 in OnAfterCopy.
    EXPECT_EQ(orvcom::ToUtf8(orvcom::BstrView(result.bstrVal)),
              "match ORDERS>ORDERS_COPY;matched;copy A1 [] True;copied [A1] True;");
    ORVMatchContainer::gUnmatchClass(&connections.Orders(), &connections.OrdersCopy());
}

// An expression is script code whose result replaces the text passed in: the first computes 2+3
// and becomes "ID > 5", the second reads the name of the class it is evaluated for through
// currentClass.
TEST_F(UserExitCacheTest, EachFilterExpressionIsAFunctionOfItsOwnThatSeesTheClass) {
    ASSERT_TRUE(Load().IsOk());
    MemConnections connections;
    uint32_t resume = 0;
    ORVAlgorithm algorithm(500, 1000, resume);
    // Deleted at the end of the test, while the algorithm and the classes it was used with still
    // exist.
    auto* report = new ORVServerReportAlgorithm(Cache(), algorithm);
    KXString first = u"\"ID > \" & (2+3)";
    EXPECT_TRUE(report->EvaluateExpression(first, connections.Orders()).IsOk());
    EXPECT_EQ(first.AsUTF8(), "ID > 5");
    KXString second = u"\"CLASS = '\" & currentClass.Name & \"'\"";
    EXPECT_TRUE(report->EvaluateExpression(second, connections.Orders()).IsOk());
    EXPECT_EQ(second.AsUTF8(), "CLASS = 'ORDERS'");
    // Both stay in their module, the second numbered after the first.
    const int32_t module = Host().GetModuleIndex(u"InternalSlaveFunctions");
    ASSERT_NE(module, -1);
    const orvcom::ComPtr<orvvbs::IScriptModule> functions = Host().GetModule(module);
    int found = -1;
    // The first number in use is searched for and not assumed to be 0; only the step of one to the
    // next function is expected.
    for (int n = 0; n < 1000 && found == -1; ++n) {
        if (Host().FindProcedure(functions.Get(), u"InternalFunction" + KXString().Format(u"%d", n))) {
            found = n;
        }
    }
    ASSERT_NE(found, -1);
    EXPECT_TRUE(Host().FindProcedure(functions.Get(), u"InternalFunction" + KXString().Format(u"%d", found + 1)));
    // An expression that is no expression fails and leaves the text as it was.
    KXString broken = u"\"ID > \" &";
    // The operand after & is missing, so this does not compile. The caller's text must survive the
    // failure unchanged, not come back empty or half replaced.
    EXPECT_TRUE(report->EvaluateExpression(broken, connections.Orders()).IsError());
    EXPECT_EQ(broken.AsUTF8(), "\"ID > \" &");
    delete report;
}

}  // namespace
}  // namespace servertest
