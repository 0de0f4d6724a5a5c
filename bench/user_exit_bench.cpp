// What a user exit costs a transfer, in one run. First a profile run through orv-server (VERBOSE 0,
// log level 0) moving the orders of a SQLite file into another SQLite file (key match, batches of
// 1,000) in a slave process, without exits and then with a mapping script whose
// OnBeforeDataTransferObject(src, tgt, isNew) is empty: the ratio of the two runs, and the cost of
// one hook call (the difference over the objects). Its anchor: the same empty procedure run
// directly through the script control's facade (IScriptModule::Run) with three arguments made the
// way the server makes them (a class object found in its connection's Classes, two data objects
// over the objects, a Boolean), per call; beside it the same hook called through the server's script
// host in process, without the transfer around it. Processor time on all sides (the server's with
// its slave's), the least of five rounds that each run all four: the wall clock is too noisy on a
// shared machine. Run through bench/user-exit.sh.
//
// Usage: user_exit_bench FOLDER ORV_SERVER [ROWS]

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "MemAdapter.h"
#include "ORVRepositoryBuilder.h"
#include "OrdersTable.h"
#include "ServerRun.h"
#include "ScriptControl.h"
#include "ServerUserExit/ORVServerUserExit.h"
#include "TransferRun.h"

namespace {

// The processor time of the calling thread, as the runs' is measured.
double ThreadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The least of this many rounds of each figure is kept.
constexpr int kRounds = 5;

constexpr char16_t kEmptyHook[] = u"Sub OnBeforeDataTransferObject(src, tgt, isNew)\nEnd Sub\n";

// The profile "Bench": one data transfer of the orders from Source to Target, with the empty hook
// as the couple's mapping script when `hooked`.
void FillRepository(orvado::Connection& sql, const std::u16string& source, const std::u16string& target,
                    bool hooked) {
    std::vector<std::u16string> rows = orvbench::InstanceRows(source, target);
    rows.push_back(u"insert into ORV_SCRIPT (SCRIPTID, NAME, SCRIPTTYPE, TEXTREADONLY, TEXT) values (90, 'Empty', 3, 0, " +
                   orvbench::Quoted(kEmptyHook) + u")");
    const std::vector<std::u16string> profile =
        orvbench::BenchProfileRows(orvdemo::kOrdersTable, hooked ? u"90" : u"NULL");
    rows.insert(rows.end(), profile.begin(), profile.end());
    for (const std::u16string& row : rows) {
        sql.Execute(row);
    }
}

// Seconds per call of the empty procedure through the facade, its arguments made per call. Both
// loops stay out of line, so that a profiler can single them out.
[[gnu::noinline]] double BareFacadeCall(int32_t calls) {
    orvcom::ComPtr<orvvbs::IScriptControl> control;
    orvcom::ComPtr<orvvbs::IScriptModuleCollection> modules;
    orvcom::ComPtr<orvvbs::IScriptModule> module;
    if (FAILED(orvvbs::CreateScriptControl(control.Put())) ||
        FAILED(control->put_Language(orvcom::Bstr(u"VBScript").Get())) ||
        FAILED(control->get_Modules(modules.Put())) ||
        FAILED(modules->Add(orvcom::Bstr(u"Bench").Get(), nullptr, module.Put())) ||
        FAILED(module->AddCode(orvcom::Bstr(kEmptyHook).Get()))) {
        return -1;
    }
    KXSmartPtr<orvmem::MemAdapter> adapter(new orvmem::MemAdapter(u"Mem"));
    KXSmartPtr<orvmem::MemConnection> connection(new orvmem::MemConnection(
        *adapter, u"Shop", {{u"ORDERS", {{u"ID", ORV::Integer}, {u"NAME", ORV::String, 40}}, {}}}));
    ORVClass* orders = connection->GetClassP(u"ORDERS");
    ORVObject source = orders->NewObject();
    ORVObject target = orders->NewObject();
    const orvcom::ComPtr<IDispatch> connectionObject = NewConnectionObject(connection.GetPtr(), nullptr, nullptr);
    const orvcom::Bstr name(u"OnBeforeDataTransferObject");
    const double start = ThreadSeconds();
    for (int32_t i = 0; i < calls; ++i) {
        const orvcom::ComPtr<IDispatch> classObject = GetClassObject(orders, connectionObject.Get());
        const orvcom::ComPtr<IDispatch> sourceObject = GetDataObject(source, classObject.Get());
        const orvcom::ComPtr<IDispatch> targetObject = GetDataObject(target, classObject.Get());
        orvcom::Variant args[3] = {orvcom::Variant::Dispatch(sourceObject.Get()),
                                   orvcom::Variant::Dispatch(targetObject.Get()), orvcom::Variant::Bool(true)};
        SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, 3);
        for (int32_t a = 0; a < 3; ++a) {
            SafeArrayPutElement(array, &a, &args[a]);
        }
        orvcom::Variant result;
        const HRESULT hr = module->Run(name.Get(), &array, &result);
        SafeArrayDestroy(array);
        if (FAILED(hr)) {
            return -1;
        }
    }
    const double seconds = ThreadSeconds() - start;
    connection->DropClasses();
    return seconds / calls;
}

// The action's natives as a slave's cache names them: both instances on the one connection.
class BenchOwner : public ORVUserExitOwner {
public:
    explicit BenchOwner(ORVConnection* connection) : connection_(connection) {}
    const ServerCfg::Cfg* GetConfiguration() const override { return nullptr; }
    void RequestAbort() override {}
    ORVAdapter* GetSourceAdapter() const override { return &connection_->GetAdapter(); }
    ORVConnection* GetSourceConnection() const override { return connection_; }
    ORVAdapter* GetDestinationAdapter() const override { return &connection_->GetAdapter(); }
    ORVConnection* GetDestinationConnection() const override { return connection_; }

private:
    ORVConnection* connection_;
};

// Seconds per OnBeforeDataTransferObject through the server's script host, in process: the hook
// path without the transfer around it (the steadier of the two figures on a busy machine).
[[gnu::noinline]] double HostHookCall(int32_t calls) {
    KXSmartPtr<orvmem::MemAdapter> adapter(new orvmem::MemAdapter(u"Mem"));
    KXSmartPtr<orvmem::MemConnection> connection(new orvmem::MemConnection(
        *adapter, u"Shop", {{u"ORDERS", {{u"ID", ORV::Integer}, {u"NAME", ORV::String, 40}}, {}}}));
    ORVClass* orders = connection->GetClassP(u"ORDERS");
    ORVObject source = orders->NewObject();
    ORVObject target = orders->NewObject();
    BenchOwner owner(connection.GetPtr());
    double seconds = -1;
    {
        KXSmartPtr<ORVServerUserExit> host(new ORVServerUserExit(&owner, nullptr, u"VBScript", -1));
        int32_t module = -1;
        if (!host->LoadScript(module, kEmptyHook, u"Bench").IsOk()) {
            return -1;
        }
        const double start = ThreadSeconds();
        for (int32_t i = 0; i < calls; ++i) {
            if (!host->OnBeforeDataTransferObject(module, source, target).IsOk()) {
                return -1;
            }
        }
        seconds = ThreadSeconds() - start;
    }
    connection->DropClasses();
    return seconds / calls;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: user_exit_bench FOLDER ORV_SERVER [ROWS]\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    const std::string server = argv[2];
    const int32_t rows = argc == 4 ? std::atoi(argv[3]) : 100000;
    if (rows < 1) {
        std::fprintf(stderr, "user_exit_bench: ROWS must be a positive number\n");
        return 2;
    }
    try {
        const auto sqlite = [&](const char* file) {
            return orvado::FromUtf8("Driver=SQLite3;Database=" + (folder / file).string());
        };
        std::fprintf(stderr, "Writing %d rows into the SQLite source...\n", rows);
        {
            orvado::Connection source;
            source.Open(sqlite("orders.db"));
            orvdemo::CreateOrdersTable(source);
            orvdemo::FillOrders(source, rows);
        }
        for (const bool hooked : {false, true}) {
            orvado::Connection sql;
            sql.Open(sqlite(hooked ? "hooked.db" : "plain.db"));
            ORVRepositoryBuilder(sql).Create();
            FillRepository(sql, sqlite("orders.db"), sqlite("target.db"), hooked);
        }
        // Each run fills a new target file; processor time of the server and its slave, as the wall
        // clock is noisy on a busy machine.
        const auto run = [&](const char* repository) {
            std::filesystem::remove(folder / "target.db");
            {
                orvado::Connection target;
                target.Open(sqlite("target.db"));
                orvdemo::CreateOrdersTable(target);
            }
            double cpu = 0;
            const double seconds =
                orvbench::RunServer(server, {"/PROFILE:Bench", "/NoTimeout", "/VERBOSE:0", "/Provider:Other",
                                   "/ConnectionString:Driver=SQLite3;Database=" + (folder / repository).string()},
                                    "/dev/null", &cpu);
            orvado::Connection target;
            target.Open(sqlite("target.db"));
            return orvdemo::CountOrders(target) == rows && seconds >= 0 ? cpu : -1;
        };
        // Each round runs all four, so that they share the machine's load of the moment.
        double plain = -1;
        double hooked = -1;
        double bare = -1;
        double host = -1;
        const auto least = [](double best, double now) { return now < 0 ? -1 : best < 0 ? now : std::min(best, now); };
        for (int round = 0; round < kRounds; ++round) {
            std::fprintf(stderr, "Round %d: the profile run without exits, with the empty mapping hook, the facade "
                                 "and the host calls...\n",
                         round + 1);
            plain = least(round == 0 ? -1 : plain, run("plain.db"));
            hooked = least(round == 0 ? -1 : hooked, run("hooked.db"));
            bare = least(round == 0 ? -1 : bare, BareFacadeCall(rows));
            host = least(round == 0 ? -1 : host, HostHookCall(rows));
            if (plain < 0 || hooked < 0 || bare < 0 || host < 0) {
                break;
            }
        }
        if (plain < 0 || hooked < 0 || bare < 0 || host < 0) {
            std::printf("a run failed: without exits %s, with the hook %s, facade %s, host %s\n",
                        plain < 0 ? "failed" : "ok", hooked < 0 ? "failed" : "ok", bare < 0 ? "failed" : "ok",
                        host < 0 ? "failed" : "ok");
            return 1;
        }
        const double perHook = (hooked - plain) / rows;
        std::printf("\n%d rows of 8 columns, SQLite file -> SQLite file in a slave, key match, batches of 1,000\n",
                    rows);
        std::printf("(processor time of orv-server and its slave; each the least of %d rounds)\n", kRounds);
        std::printf("%-56s %9.2f s\n", "orv-server profile run without exits", plain);
        std::printf("%-56s %9.2f s   %.3f x without\n", "the same with an empty OnBeforeDataTransferObject", hooked,
                    hooked / plain);
        std::printf("%-56s %9.2f us\n", "the empty procedure through the facade, 3 arguments", bare * 1e6);
        std::printf("%-56s %9.2f us   %.3f x the facade (goal: at most 2)\n", "one hook call in the transfer",
                    perHook * 1e6, perHook / bare);
        std::printf("%-56s %9.2f us   %.3f x the facade\n", "the same hook through the script host, in process",
                    host * 1e6, host / bare);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "user_exit_bench: %s\n", e.what());
        return 1;
    }
}
