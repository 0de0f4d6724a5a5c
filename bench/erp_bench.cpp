// The ERP adapter against the database adapter on the same databases, SQLite and PostgreSQL, in one
// run (bench/erp.sh makes them): opening a database of 500 business tables with their companions,
// reading 100,000 customers (the ERP's class CUSTOMER against the database adapter's R_CUSTOMER, the
// same view), saving 100,000 customers in write batches of 1,000 into the same table, and reading
// 100,000 order heads with the vector attribute LINES of their 5 lines each in batches of 1,000
// against the database adapter's plain reads of R_ORDER_HEAD and R_ORDER_LINE. Then, in process
// through the engine, a net-change transfer of the customers after 1% of them changed (500 updates,
// 300 inserts, 200 deletes) against a full transfer of them into the same target. The ratio of each
// pair (real time) is printed at the end, and each benchmark counts the statements it sent.
//
// Usage: erp_bench WORK [benchmark options]; WORK holds wide.db, erp.db, orders.db and target.db,
// and PGHOST, PGPORT, PGUSER, PGPASSWORD and PGDATABASE name the cluster with the schemas wide, erp,
// orders and target.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Ado.h"
#include "OleDBAdapter.h"
#include "RatioReporter.h"
#include "engine/ORVAlgorithm.h"
#include "engine/ORVMatch.h"
#include "erp/OleDBAdapter.h"
#include "model/ORVClass.h"
#include "model/ORVConnection.h"
#include "model/ORVIterator.h"
#include "model/ORVObject.h"
#include "model/ORVTransaction.h"

namespace {

constexpr int kSaves = 100000;
constexpr int kWriteBatch = 1000;

std::string work;

// The statements sent meanwhile, counted.
class StatementCount {
public:
    StatementCount() {
        orvado::SetSqlRecorder([this](std::u16string_view) { sent_.fetch_add(1, std::memory_order_relaxed); });
    }
    ~StatementCount() { orvado::SetSqlRecorder({}); }
    StatementCount(const StatementCount&) = delete;
    StatementCount& operator=(const StatementCount&) = delete;
    int64_t Sent() const noexcept { return sent_.load(std::memory_order_relaxed); }

private:
    std::atomic<int64_t> sent_{0};
};

std::string Variable(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) {
        std::fprintf(stderr, "erp_bench: %s is not set (run bench/erp.sh)\n", name);
        std::exit(2);
    }
    return value;
}

// A database the run made: a file of WORK, or a schema of the cluster.
struct Database {
    std::u16string connectionString;
    std::u16string user;
    std::u16string password;
};

Database Of(bool postgres, const std::string& name) {
    if (!postgres) {
        return {orvado::FromUtf8("Driver=SQLite3;Database=" + work + "/" + name + ".db"), u"erp", u""};
    }
    return {orvado::FromUtf8("Driver={PostgreSQL Unicode};Servername=" + Variable("PGHOST") + ";Port=" +
                             Variable("PGPORT") + ";Database=" + Variable("PGDATABASE") +
                             ";ConnSettings={set search_path to " + name + "}"),
            orvado::FromUtf8(Variable("PGUSER")), orvado::FromUtf8(Variable("PGPASSWORD"))};
}

// Each adapter once for the run; a connection holds a reference on its adapter.
ORVConnection* NewConnection(bool erp, const ORVPropertyCollection& given) {
    static KXSmartPtr<orvoledb::OleDBAdapter> oledb(new orvoledb::OleDBAdapter);
    static KXSmartPtr<orverp::OleDBAdapter> vorn(new orverp::OleDBAdapter);
    return erp ? vorn->vNewConnection(u"erp", given) : oledb->vNewConnection(u"oledb", given);
}

KXSmartPtr<ORVConnection> Connect(bool erp, const Database& db) {
    KXSmartPtr<ORVPropertyCollection> given = new ORVPropertyCollection;
    given->Add(ORVProperty(u"Provider", ORVData(u"Other"), 3));
    given->Add(ORVProperty(u"User", ORVData(KXString(db.user)), 3));
    given->Add(ORVProperty(u"Password", ORVData(KXString(db.password)), 3));
    given->Add(ORVProperty(u"ConnectionString", ORVData(KXString(db.connectionString)), 3));
    KXSmartPtr<ORVConnection> c = NewConnection(erp, *given);
    if (!c->IsValid()) {
        std::fprintf(stderr, "erp_bench: the connection did not open: %s\n",
                     ORVStatusText(ORVAdapter::gGetError(true)).AsUTF8().c_str());
        std::exit(1);
    }
    return c;
}

void Open(benchmark::State& state, bool erp, bool postgres) {
    const Database wide = Of(postgres, "wide");
    size_t classes = 0;
    for (auto _ : state) {
        KXSmartPtr<ORVConnection> c = Connect(erp, wide);
        std::vector<KXString> names;
        c->vGetClassList(names, ORV::cAllClasses);
        classes = names.size();
        c->Close();
    }
    state.counters["classes"] = static_cast<double>(classes);
}

void Read(benchmark::State& state, bool erp, bool postgres) {
    KXSmartPtr<ORVConnection> c = Connect(erp, Of(postgres, "erp"));
    ORVClass* customers = c->GetClassP(erp ? u"CUSTOMER" : u"R_CUSTOMER");
    int64_t rows = 0;
    for (auto _ : state) {
        rows = 0;
        ORVIterator it = customers->GetIterator(1000);
        for (ORVStatus step = it.GetNext(); step.IsOk(); step = it.GetNext()) {
            benchmark::DoNotOptimize(it.GetObject());
            ++rows;
        }
    }
    state.counters["rows"] = static_cast<double>(rows);
    c->Close();
}

void Save(benchmark::State& state, bool erp, bool postgres) {
    const Database db = Of(postgres, "erp");
    KXSmartPtr<ORVConnection> c = Connect(erp, db);
    ORVClass* customers = c->GetClassP(u"CUSTOMER");
    orvado::Connection admin;
    admin.Open(db.connectionString, db.user, db.password);
    // Each run writes the same new rows; the triggers record every one.
    const auto forgetNewRows = [&] {
        for (const char16_t* table : {u"CUSTOMER", u"E_CUSTOMER", u"U_CUSTOMER"}) {
            admin.Execute(u"delete from " + std::u16string(table) + u" where CUST_ID > 100000");
        }
    };
    const KXDateTime changed(1719835200);
    for (auto _ : state) {
        state.PauseTiming();
        forgetNewRows();
        state.ResumeTiming();
        for (int batch = 0; batch < kSaves / kWriteBatch; ++batch) {
            ORVTransaction write(u"w", c.GetPtr(), ORV::Rollback);
            c->IncObjectGroup();
            for (int i = 0; i < kWriteBatch; ++i) {
                const int id = 100001 + batch * kWriteBatch + i;
                ORVObject o = customers->NewObject();
                o.SetData(0u, ORVData(id));
                o.SetData(1u, ORVData(u"Customer"));
                o.SetData(2u, ORVData(u"Cork"));
                o.SetData(3u, ORVData(12.25));
                o.SetData(4u, ORVData(u"A note of a new customer"));
                o.SetData(5u, ORVData(changed));
                o.Save();
            }
            const ORVStatus committed = write.Commit();
            if (!committed.IsOk()) {
                state.SkipWithError(ORVStatusText(committed).AsUTF8().c_str());
                break;
            }
        }
    }
    forgetNewRows();
    c->Close();
}

// The ERP's order heads with their lines in one go, against the database adapter reading the heads
// and then the lines from their read views.
void Vectors(benchmark::State& state, bool erp, bool postgres) {
    KXSmartPtr<ORVConnection> c = Connect(erp, Of(postgres, "orders"));
    ORVClass* heads = c->GetClassP(erp ? u"ORDER_HEAD" : u"R_ORDER_HEAD");
    if (erp && !heads->vAddVectorAttribute(u"LINES", u"ORDER_LINE", u"ORDER_ID", u"").IsOk()) {
        state.SkipWithError("no vector attribute");
        return;
    }
    const int32_t lines = heads->GetAttributeOrder(u"LINES");
    int64_t parents = 0;
    int64_t items = 0;
    StatementCount statements;
    for (auto _ : state) {
        parents = items = 0;
        ORVIterator it = heads->GetIterator(1000);
        for (ORVStatus step = it.GetNext(); step.IsOk(); step = it.GetNext()) {
            const ORVObject head = it.GetObject();
            ++parents;
            if (erp) {
                items += head.GetCount(static_cast<uint32_t>(lines));
            }
        }
        if (!erp) {
            ORVIterator all = c->GetClassP(u"R_ORDER_LINE")->GetIterator(1000);
            for (ORVStatus step = all.GetNext(); step.IsOk(); step = all.GetNext()) {
                benchmark::DoNotOptimize(all.GetObject());
                ++items;
            }
        }
    }
    state.counters["parents"] = static_cast<double>(parents);
    state.counters["items"] = static_cast<double>(items);
    state.counters["statements"] =
        static_cast<double>(statements.Sent()) / static_cast<double>(std::max<int64_t>(1, state.iterations()));
    c->Close();
}

// The ERP's customers into the target through the engine: in full (the anchor, a target that holds
// them already), or by net change after 1% of them changed.
void Transfer(benchmark::State& state, bool netChange, bool postgres) {
    const Database erpDb = Of(postgres, "erp");
    KXSmartPtr<ORVConnection> source = Connect(true, erpDb);
    KXSmartPtr<ORVConnection> target = Connect(false, Of(postgres, "target"));
    orvado::Connection admin;
    admin.Open(erpDb.connectionString, erpDb.user, erpDb.password);
    ORVClass* customers = source->GetClassP(u"CUSTOMER");
    ORVClass* written = target->GetClassP(u"CUSTOMER");
    // Matched by name, the targets found by their key, as a class couple's field couples would.
    ORVMatchContainer::gMatchClass(customers, written, true);
    // Each net-change pass changes rows of its own: 500 updated, 200 deleted, 300 new.
    int pass = 0;
    const auto change = [&] {
        const int from = 1 + pass * 1000;
        const int inserted = 200000 + pass * 300;
        admin.Execute(orvado::FromUtf8("update CUSTOMER set CITY = 'Changed " + std::to_string(pass) +
                                       "' where CUST_ID between " + std::to_string(from) + " and " +
                                       std::to_string(from + 499)));
        admin.Execute(orvado::FromUtf8("delete from CUSTOMER where CUST_ID between " + std::to_string(from + 500) +
                                       " and " + std::to_string(from + 699)));
        admin.Execute(orvado::FromUtf8(
            "insert into CUSTOMER (CUST_ID, NAME, CITY, CREDIT, NOTE, CHANGED) select CUST_ID + " +
            std::to_string(inserted - from) + ", NAME, CITY, CREDIT, NOTE, CHANGED from CUSTOMER where CUST_ID "
            "between " + std::to_string(from + 700) + " and " + std::to_string(from + 999)));
        ++pass;
    };
    StatementCount statements;
    int64_t processed = 0;
    for (auto _ : state) {
        if (netChange) {
            state.PauseTiming();
            change();
            state.ResumeTiming();
        }
        uint32_t resume = 0;
        ORVAlgorithm transfer(1000, kWriteBatch, resume);
        transfer.SetDataTransferMode(netChange ? ORVAlgorithm::NetChange : ORVAlgorithm::FullTransfer);
        transfer.SetTargetMatchMode(ORVAlgorithm::KeyMatch);
        bool flushed = false;
        const ORVStatus status =
            transfer.DataTransfer(*customers, *written, new ORVPropertyCollection, flushed);
        if (status.IsError()) {
            state.SkipWithError(ORVStatusText(status).AsUTF8().c_str());
            break;
        }
        processed = transfer.GetObjectProcessed();
    }
    state.counters["objects"] = static_cast<double>(processed);
    state.counters["statements"] =
        static_cast<double>(statements.Sent()) / static_cast<double>(std::max<int64_t>(1, state.iterations()));
    source->Close();
    target->Close();
}

void Register() {
    // Each step on both databases before the next: the saves come after the reads, on a table they
    // are done with.
    const struct {
        const char* name;
        void (*run)(benchmark::State&, bool, bool);
        int iterations;
    } steps[] = {{"Open500", Open, 5}, {"Read100000", Read, 5}, {"Save100000", Save, 3}, {"Vectors100000", Vectors, 5}};
    for (const auto& step : steps) {
        for (const bool postgres : {false, true}) {
            for (const bool erp : {false, true}) {
                const std::string name =
                    std::string(step.name) + (erp ? "/ERP/" : "/OLEDB/") + (postgres ? "PostgreSQL" : "SQLite");
                benchmark::RegisterBenchmark(name.c_str(), step.run, erp, postgres)
                    ->Unit(benchmark::kMillisecond)
                    ->Iterations(step.iterations);
            }
        }
    }
    // The full transfer first: it fills the target and marks every event the fixture left.
    for (const bool postgres : {false, true}) {
        for (const bool netChange : {false, true}) {
            const std::string name = std::string(netChange ? "NetChange1Percent" : "FullTransfer100000") + "/ERP/" +
                                     (postgres ? "PostgreSQL" : "SQLite");
            benchmark::RegisterBenchmark(name.c_str(), Transfer, netChange, postgres)
                ->Unit(benchmark::kMillisecond)
                ->Iterations(3);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: erp_bench WORK [benchmark options]\n");
        return 2;
    }
    work = argv[1];
    Register();
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const char* step : {"Open500", "Read100000", "Save100000", "Vectors100000"}) {
        for (const char* db : {"SQLite", "PostgreSQL"}) {
            pairs.emplace_back(std::string(step) + "/ERP/" + db + "/iterations:" + (step[0] == 'S' ? "3" : "5"),
                               std::string(step) + "/OLEDB/" + db + "/iterations:" + (step[0] == 'S' ? "3" : "5"));
        }
    }
    for (const char* db : {"SQLite", "PostgreSQL"}) {
        pairs.emplace_back(std::string("NetChange1Percent/ERP/") + db + "/iterations:3",
                           std::string("FullTransfer100000/ERP/") + db + "/iterations:3");
    }
    return orvbench::RunWithRatios(argc - 1, argv + 1, pairs);
}
