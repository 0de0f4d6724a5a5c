// What the benchmarks that run orv-server share: a text quoted for SQL, and the program run to its end.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

extern char** environ;

namespace orvbench {

// The text in single quotes, each quote doubled.
inline std::u16string Quoted(const std::u16string& text) {
    std::u16string quoted = u"'";
    for (const char16_t c : text) {
        quoted += c == u'\'' ? u"''" : std::u16string(1, c);
    }
    return quoted + u"'";
}

// A number's decimal digits.
inline std::u16string Number(int64_t value) {
    const std::string digits = std::to_string(value);
    return std::u16string(digits.begin(), digits.end());
}

// The repository rows that the server's benchmarks start from: the component type "DB" of the
// database adapter, its instances Source (10) and Target (11) with their connection strings, and
// their couple (20, of the type couple 5). The target's login is written only when it has one.
inline std::vector<std::u16string> InstanceRows(const std::u16string& source, const std::u16string& target,
                                                const std::u16string& targetUser = {},
                                                const std::u16string& targetPassword = {}) {
    std::vector<std::u16string> rows = {
        u"insert into ORV_COMPTYPE (COMPTYPEID, NAME, ADAPTERNAME) values (1, 'DB', 'OLEDB')",
        u"insert into ORV_COMPINSTANCE (COMPINSTANCEID, COMPTYPEID, NAME, SERVER) values (10, 1, 'Source', NULL)",
        u"insert into ORV_COMPINSTANCE (COMPINSTANCEID, COMPTYPEID, NAME, SERVER) values (11, 1, 'Target', NULL)",
        u"insert into ORV_CONNECTPARAM (COMPINSTANCEID, NAME, VALUE) values (10, 'Provider', 'Other')",
        u"insert into ORV_CONNECTPARAM (COMPINSTANCEID, NAME, VALUE) values (10, 'ConnectionString', " +
            Quoted(source) + u")",
        u"insert into ORV_CONNECTPARAM (COMPINSTANCEID, NAME, VALUE) values (11, 'Provider', 'Other')",
        u"insert into ORV_CONNECTPARAM (COMPINSTANCEID, NAME, VALUE) values (11, 'ConnectionString', " +
            Quoted(target) + u")",
        u"insert into ORV_COMPTYPECOUPLE (COMPTYPECOUPLEID, COMPTYPE1ID, COMPTYPE2ID) values (5, 1, 1)",
        u"insert into ORV_COMPINSTCOUPLE (COMPINSTCOUPLEID, COMPINSTANCE1ID, COMPINSTANCE2ID, COMPTYPECOUPLEID) "
        u"values (20, 10, 11, 5)",
    };
    if (!targetUser.empty()) {
        rows.push_back(u"insert into ORV_CONNECTPARAM (COMPINSTANCEID, NAME, VALUE) values (11, 'User', " +
                       Quoted(targetUser) + u")");
        rows.push_back(u"insert into ORV_CONNECTPARAM (COMPINSTANCEID, NAME, VALUE) values (11, 'Password', " +
                       Quoted(targetPassword) + u")");
    }
    return rows;
}

// The profile "Bench" (1): one data transfer of `table` from Source to Target over the class couple
// 40, whose script is the one of `scriptId` ("NULL" for none), with the orders table's eight field
// couples.
inline std::vector<std::u16string> BenchProfileRows(const std::u16string& table, const std::u16string& scriptId) {
    std::vector<std::u16string> rows = {
        u"insert into ORV_CLASSCOUPLE (CLASSCOUPLEID, COMPTYPECOUPLEID, SCRIPTID, NAME, CLASSSRCNAME, CLASSDSTNAME, "
        u"FILTERSRC, FILTERDST, DIRECTION, READBATCHSIZE, WRITEBATCHSIZE, FILTEREXPSRC, FILTEREXPDST) values "
        u"(40, 5, " +
            scriptId + u", 'Orders', " + Quoted(table) + u", " + Quoted(table) + u", NULL, NULL, 1, 1000, 1000, 0, 0)",
        u"insert into ORV_PROFILE (PROFILEID, NAME, OPTIMIZEPROCESS, LOGLEVELTYPE, ERRTEMPLATE) values "
        u"(1, 'Bench', 0, 0, 0)",
        u"insert into ORV_DATATRANSFER (DATATRANSFERID, CLASSCOUPLEID, DELETETYPE, TRANSFERTYPE, MATCHTYPE) values "
        u"(50, 40, 0, 1, 2)",
        u"insert into ORV_ACTION (ACTIONID, PROFILEID, RANK, ACTIONTYPE, ACTIONENABLE) values (50, 1, 1, 3, 1)",
        u"insert into ORV_COMPINSTPROF (PROFILEID, COMPINSTCOUPLEID, COMPINSTANCEID, RANK) values (1, 20, 0, 1)",
    };
    int id = 60;
    for (const char16_t* field : {u"id", u"code", u"name", u"amount", u"quantity", u"ordered_at", u"paid", u"remark"}) {
        rows.push_back(u"insert into ORV_FIELDCOUPLE (FIELDCOUPLEID, CLASSCOUPLEID, FIELDSRCNAME, FIELDDSTNAME, "
                       u"EDITMODETYPE, EXPRESSIONSRC) values (" +
                       Number(id++) + u", 40, '" + field + u"', '" + field + u"', 3, 0)");
    }
    return rows;
}

// Starts the program with standard input from the null device and standard output in `output`; its
// pid, or -1 when it could not start.
inline pid_t SpawnServer(const std::string& program, const std::vector<std::string>& args, const std::string& output) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : -1;
}

// Runs the program to its end with its standard output in `output`; the seconds it took, or -1
// when it did not exit with 0. `cpuSeconds`, when given, receives the processor time of the program
// and of the processes it waited for (its slaves).
inline double RunServer(const std::string& program, const std::vector<std::string>& args, const std::string& output,
                        double* cpuSeconds = nullptr) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = SpawnServer(program, args, output);
    if (pid < 0) {
        return -1;
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    if (cpuSeconds) {
        *cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                      static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

}  // namespace orvbench
