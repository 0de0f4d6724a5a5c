/*
 * Counts threads by listing /proc/self/task and reading the comm file of each entry. Both counters
 * go through EachThreadName and differ only in the names they accept.
 */
#include "ProcessThreads.h"

#include <dirent.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace {

// Calls `each` with the name of every thread of this process, its line end included.
template <class Each>
void EachThreadName(Each each) {
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(tasks)) {
            if (entry->d_name[0] == '.') {
                continue;
            }
            char name[32] = "";
            const std::string path = std::string("/proc/self/task/") + entry->d_name + "/comm";
            // A thread can end between the listing and this open. Its name is then empty:
            // ThreadsOfProcess still counts it, ThreadsNamed does not.
            if (FILE* comm = std::fopen(path.c_str(), "r")) {
                if (!std::fgets(name, sizeof name, comm)) {
                    name[0] = '\0';
                }
                std::fclose(comm);
            }
            each(std::string_view(name));
        }
        closedir(tasks);
    }
}

}  // namespace

size_t ThreadsOfProcess() {
    size_t threads = 0;
    EachThreadName([&](std::string_view name) { threads += name != "kx-pages\n" ? 1 : 0; });
    return threads;
}

size_t ThreadsNamed(std::string_view name) {
    size_t threads = 0;
    EachThreadName([&](std::string_view line) {
        // The extra character is the line end: "abc" matches "abc\n" but not "abcd\n".
        threads += line.size() == name.size() + 1 && line.substr(0, name.size()) == name ? 1 : 0;
    });
    return threads;
}
