// The profile-run steps of bench/scale.sh: orv-server at VERBOSE 0 runs, on an SQLite repository made
// for the run, either the profile "Single" (one data transfer of every row of the orders table from a
// SQLite file into PostgreSQL, key match, batches of 1,000, log level 0) or the group "Parallel" (run
// type parallel) of four profiles, each a data transfer of the same table with a key-range filter on
// one quarter of the rows. It times the run from the program's start to its exit, checks that the
// target holds every row once, and measures the peak resident memory of the main (from its exit) and
// of each slave (its high-water mark, read every 10 ms while it lives; the peak of a streamed transfer
// is reached in its first batches and held). The PostgreSQL coordinates come in PGHOST, PGPORT,
// PGUSER, PGPASSWORD and PGDATABASE (bench/throwaway-postgres.sh sets them).
//
// Usage: scale_server_bench ORV_SERVER FOLDER SOURCE_FILE ROWS single|parallel
// Prints "name=value" lines: seconds, rows, main_maxrss_kb, slaves (how many slave processes the run
// had), slaves_at_once (the most seen alive at one time), slave_maxrss_kb (one value per slave, comma
// separated), slave_seconds (each slave's life), slave_cpu_seconds (its processor time) and
// slave_queue_seconds (the time its threads waited for a processor while runnable: what the machine's
// load took from it), each comma separated; backend_cpu_seconds (the processor time of the
// PostgreSQL sessions the run opened, all of them).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "BenchPostgres.h"
#include "ORVRepositoryBuilder.h"
#include "OrdersTable.h"
#include "ServerRun.h"
#include "TransferRun.h"


namespace {

using Clock = std::chrono::steady_clock;

using orvbench::Number;
using orvbench::Quoted;

// The instances Source and Target, the orders' class couple `couple` with its field couples and the
// given source and target filters, and the profile `profile` of one data transfer over it.
std::vector<std::u16string> TransferProfile(int32_t profile, const std::u16string& name, int32_t couple,
                                            const std::u16string& filter) {
    const std::u16string filterText = filter.empty() ? u"NULL" : Quoted(filter);
    std::vector<std::u16string> rows = {
        u"insert into ORV_CLASSCOUPLE (CLASSCOUPLEID, COMPTYPECOUPLEID, SCRIPTID, NAME, CLASSSRCNAME, CLASSDSTNAME, "
        u"FILTERSRC, FILTERDST, DIRECTION, READBATCHSIZE, WRITEBATCHSIZE, FILTEREXPSRC, FILTEREXPDST) values (" +
            Number(couple) + u", 5, NULL, " + Quoted(u"Orders " + name) + u", " + Quoted(orvdemo::kOrdersTable) +
            u", " + Quoted(orvdemo::kOrdersTable) + u", " + filterText + u", " + filterText + u", 1, 1000, 1000, 0, 0)",
        u"insert into ORV_PROFILE (PROFILEID, NAME, OPTIMIZEPROCESS, LOGLEVELTYPE, ERRTEMPLATE) values (" +
            Number(profile) + u", " + Quoted(name) + u", 0, 0, 0)",
        u"insert into ORV_DATATRANSFER (DATATRANSFERID, CLASSCOUPLEID, DELETETYPE, TRANSFERTYPE, MATCHTYPE) values (" +
            Number(couple) + u", " + Number(couple) + u", 0, 1, 2)",
        u"insert into ORV_ACTION (ACTIONID, PROFILEID, RANK, ACTIONTYPE, ACTIONENABLE) values (" + Number(couple) +
            u", " + Number(profile) + u", 1, 3, 1)",
        u"insert into ORV_COMPINSTPROF (PROFILEID, COMPINSTCOUPLEID, COMPINSTANCEID, RANK) values (" +
            Number(profile) + u", 20, 0, 1)",
    };
    int32_t id = couple * 10;
    for (const char16_t* field : {u"id", u"code", u"name", u"amount", u"quantity", u"ordered_at", u"paid", u"remark"}) {
        rows.push_back(u"insert into ORV_FIELDCOUPLE (FIELDCOUPLEID, CLASSCOUPLEID, FIELDSRCNAME, FIELDDSTNAME, "
                       u"EDITMODETYPE, EXPRESSIONSRC) values (" +
                       Number(id++) + u", " + Number(couple) + u", '" + field + u"', '" + field + u"', 3, 0)");
    }
    return rows;
}

// The profile "Single" over every row, and the group "Parallel" of the profiles "Quarter1" to
// "Quarter4", each over a quarter of the keys 1 to `rows`.
void FillRepository(orvado::Connection& sql, const orvdemo::Endpoint& source, const orvdemo::Endpoint& target,
                    int64_t rows) {
    std::vector<std::u16string> statements =
        orvbench::InstanceRows(source.connectionString, target.connectionString, target.user, target.password);
    // Run type 2: one thread, and so one slave, per member.
    statements.push_back(u"insert into ORV_PROFGROUP (PROFGROUPID, NAME, EXECFLOWTYPE) values (9, 'Parallel', 2)");
    const auto add = [&](const std::vector<std::u16string>& more) {
        statements.insert(statements.end(), more.begin(), more.end());
    };
    add(TransferProfile(1, u"Single", 40, {}));
    for (int64_t quarter = 0; quarter < 4; ++quarter) {
        const int64_t first = 1 + quarter * rows / 4;
        const int64_t end = 1 + (quarter + 1) * rows / 4;
        const int32_t profile = static_cast<int32_t>(2 + quarter);
        add(TransferProfile(profile, u"Quarter" + Number(quarter + 1), static_cast<int32_t>(41 + quarter),
                            u"id >= " + Number(first) + u" and id < " + Number(end)));
        statements.push_back(u"insert into ORV_PROFGROUPMEMBR (PROFGROUPID, MEMBRPROFGROUPID, MEMBRPROFILEID, RANK) "
                             u"values (9, 0, " + Number(profile) + u", " + Number(quarter + 1) + u")");
    }
    for (const std::u16string& statement : statements) {
        sql.Execute(statement);
    }
}

std::string FileText(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The children of `parent` now alive, from the children lists of its threads: a walk of all of /proc
// every few milliseconds would cost the machine more than the run it watches.
std::vector<pid_t> ChildrenOf(pid_t parent) {
    std::vector<pid_t> children;
    std::error_code ignored;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(parent) + "/task", ignored)) {
        std::istringstream listed(FileText((task.path() / "children").string()));
        for (pid_t pid = 0; listed >> pid;) {
            // "pid (name) state ...": a child that ended but is not yet waited for is a zombie.
            const std::string stat = FileText("/proc/" + std::to_string(pid) + "/stat");
            const size_t close = stat.rfind(')');
            if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z') {
                children.push_back(pid);
            }
        }
    }
    return children;
}

// The processor time of a process so far (its threads', ended ones included), in seconds.
double CpuSeconds(pid_t pid) {
    const std::string stat = FileText("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) {
        return 0;
    }
    // After the name: state (field 3) ... utime (14), stime (15).
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    unsigned long long ticks = 0;
    for (int at = 3; at <= 15 && fields >> field; ++at) {
        if (at >= 14) {
            ticks += std::stoull(field);
        }
    }
    return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The time the process's live threads waited on a run queue so far, in seconds.
double QueueSeconds(pid_t pid) {
    double seconds = 0;
    std::error_code ignored;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ignored)) {
        unsigned long long running = 0;
        unsigned long long waiting = 0;
        if (std::sscanf(FileText(task.path() / "schedstat").c_str(), "%llu %llu", &running, &waiting) == 2) {
            seconds += static_cast<double>(waiting) / 1e9;
        }
    }
    return seconds;
}

// The process's peak resident memory so far in KB (VmHWM), 0 when it is gone.
long HighWaterKb(pid_t pid) {
    const std::string status = FileText("/proc/" + std::to_string(pid) + "/status");
    const size_t at = status.find("VmHWM:");
    return at == std::string::npos ? 0 : std::atol(status.c_str() + at + 6);
}

struct Slave {
    long maxrssKb = 0;
    double cpuSeconds = 0;
    double queueSeconds = 0;
    Clock::time_point first;
    Clock::time_point last;
};

struct ServerRun {
    double seconds = -1;
    long mainMaxrssKb = 0;
    size_t slavesAtOnce = 0;
    std::map<pid_t, Slave> slaves;
    // The PostgreSQL sessions' processes (the server runs on this machine) and their processor time.
    std::map<pid_t, double> backends;
};

// The processes of the PostgreSQL sessions other than `postgres`'s own.
std::vector<pid_t> Backends(orvado::Connection& postgres) {
    std::vector<pid_t> pids;
    orvado::Recordset rows = postgres.Execute(
        u"select pid from pg_stat_activity where backend_type = 'client backend' and pid <> pg_backend_pid()");
    for (; !rows.Eof(); rows.MoveNext()) {
        pids.push_back(static_cast<pid_t>(rows[0].GetValue().AsInt()));
    }
    return pids;
}

ServerRun RunServer(const std::string& program, const std::vector<std::string>& args, orvado::Connection& postgres) {
    ServerRun run;
    const auto start = Clock::now();
    const pid_t pid = orvbench::SpawnServer(program, args, "/dev/null");
    if (pid < 0) {
        return run;
    }
    int status = 0;
    rusage usage{};
    uint64_t samples = 0;
    while (true) {
        const pid_t ended = wait4(pid, &status, WNOHANG, &usage);
        if (ended == pid) {
            break;
        }
        const Clock::time_point now = Clock::now();
        const std::vector<pid_t> alive = ChildrenOf(pid);
        run.slavesAtOnce = std::max(run.slavesAtOnce, alive.size());
        for (const pid_t child : alive) {
            const auto [at, added] = run.slaves.try_emplace(child, Slave{0, 0, 0, now, now});
            Slave& slave = at->second;
            slave.last = now;
            slave.maxrssKb = std::max(slave.maxrssKb, HighWaterKb(child));
            slave.cpuSeconds = std::max(slave.cpuSeconds, CpuSeconds(child));
            slave.queueSeconds = std::max(slave.queueSeconds, QueueSeconds(child));
        }
        // The sessions live as long as the run's connections: asked for a tenth as often.
        if (samples++ % 10 == 0) {
            for (const pid_t backend : Backends(postgres)) {
                run.backends.try_emplace(backend, 0.0);
            }
        }
        for (auto& [backend, cpu] : run.backends) {
            cpu = std::max(cpu, CpuSeconds(backend));
        }
        // Sampling, not waiting for a state: the run ends when it ends.
        usleep(10000);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    run.mainMaxrssKb = usage.ru_maxrss;
    run.seconds = WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
    return run;
}

int Usage() {
    std::fprintf(stderr, "usage: scale_server_bench ORV_SERVER FOLDER SOURCE_FILE ROWS single|parallel\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        return Usage();
    }
    const std::string server = argv[1];
    const std::filesystem::path folder = argv[2];
    const std::string sourceFile = argv[3];
    const int64_t rows = std::atoll(argv[4]);
    const std::string form = argv[5];
    if (rows < 4 || (form != "single" && form != "parallel")) {
        return Usage();
    }
    try {
        const orvdemo::Endpoint source{orvado::FromUtf8("Driver=SQLite3;Database=" + sourceFile), {}, {}};
        const orvdemo::Endpoint target = orvbench::PostgresFromEnvironment("scale_server_bench", "bench/scale.sh");
        const std::string repositoryFile = (folder / "repository.db").string();
        std::filesystem::remove(repositoryFile);
        {
            orvado::Connection sql;
            sql.Open(orvado::FromUtf8("Driver=SQLite3;Database=" + repositoryFile));
            ORVRepositoryBuilder(sql).Create();
            FillRepository(sql, source, target, rows);
        }
        orvado::Connection postgres;
        postgres.Open(target.connectionString, target.user, target.password);
        orvbench::FreshOrdersTable(postgres);

        const ServerRun run = RunServer(
            server, {form == "single" ? "/PROFILE:Single" : "/PROFILE:Parallel", "/NoTimeout", "/VERBOSE:0",
                     "/Provider:Other", "/ConnectionString:Driver=SQLite3;Database=" + repositoryFile},
            postgres);
        orvado::Recordset counted =
            postgres.Execute(u"select count(*), count(distinct id) from " + std::u16string(orvdemo::kOrdersTable));
        const int64_t total = counted[0].GetValue().AsInt();
        const int64_t distinct = counted[1].GetValue().AsInt();
        counted = orvado::Recordset();
        std::string peaks, lives, cpus, queues;
        const auto append = [](std::string& list, const std::string& value) {
            list += (list.empty() ? "" : ",") + value;
        };
        for (const auto& [pid, slave] : run.slaves) {
            append(peaks, std::to_string(slave.maxrssKb));
            append(lives, std::to_string(std::chrono::duration<double>(slave.last - slave.first).count()));
            append(cpus, std::to_string(slave.cpuSeconds));
            append(queues, std::to_string(slave.queueSeconds));
        }
        double backendCpu = 0;
        for (const auto& [pid, cpu] : run.backends) {
            backendCpu += cpu;
        }
        std::printf("backend_cpu_seconds=%.3f\n", backendCpu);
        std::printf("seconds=%.3f\nrows=%lld\ndistinct=%lld\nmain_maxrss_kb=%ld\nslaves=%zu\nslaves_at_once=%zu\n"
                    "slave_maxrss_kb=%s\nslave_seconds=%s\nslave_cpu_seconds=%s\nslave_queue_seconds=%s\n",
                    run.seconds, static_cast<long long>(total), static_cast<long long>(distinct), run.mainMaxrssKb,
                    run.slaves.size(), run.slavesAtOnce, peaks.c_str(), lives.c_str(), cpus.c_str(),
                    queues.c_str());
        std::filesystem::remove(repositoryFile);
        return run.seconds >= 0 && total == rows && distinct == rows ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "scale_server_bench: %s\n", e.what());
        return 1;
    }
}
