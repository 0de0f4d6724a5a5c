// The ERP adapter against the database adapter on the same databases, SQLite and PostgreSQL, in one
// run (bench/erp.sh makes them): opening a database of 500 business tables with their companions,
// reading 100,000 customers (the ERP's class CUSTOMER against the database adapter's R_CUSTOMER, the
// same view), and saving 100,000 customers in write batches of 1,000 into the same table. The ratio
// (ERP / database adapter, real time) of each pair is printed at the end.
//
// Usage: erp_bench WORK [benchmark options]; WORK holds wide.db and erp.db, and PGHOST, PGPORT,
// PGUSER, PGPASSWORD and PGDATABASE name the cluster with the schemas wide and erp.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "Ado.h"
#include "OleDBAdapter.h"
#include "RatioReporter.h"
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

void Register() {
    // Each step on both databases before the next: the saves come last, on a table the reads are done with.
    const struct {
        const char* name;
        void (*run)(benchmark::State&, bool, bool);
        int iterations;
    } steps[] = {{"Open500", Open, 5}, {"Read100000", Read, 5}, {"Save100000", Save, 3}};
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
    for (const char* step : {"Open500", "Read100000", "Save100000"}) {
        for (const char* db : {"SQLite", "PostgreSQL"}) {
            pairs.emplace_back(std::string(step) + "/ERP/" + db + "/iterations:" + (step[0] == 'S' ? "3" : "5"),
                               std::string(step) + "/OLEDB/" + db + "/iterations:" + (step[0] == 'S' ? "3" : "5"));
        }
    }
    return orvbench::RunWithRatios(argc - 1, argv + 1, pairs);
}
