#include "ProcessThreads.h"

#include <dirent.h>

#include <cstdio>
#include <cstring>
#include <string>

size_t ThreadsOfProcess() {
    size_t threads = 0;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(tasks)) {
            if (entry->d_name[0] == '.') {
                continue;
            }
            char name[32] = "";
            const std::string path = std::string("/proc/self/task/") + entry->d_name + "/comm";
            if (FILE* comm = std::fopen(path.c_str(), "r")) {
                if (!std::fgets(name, sizeof name, comm)) {
                    name[0] = '\0';
                }
                std::fclose(comm);
            }
            threads += std::strcmp(name, "kx-pages\n") != 0 ? 1 : 0;
        }
        closedir(tasks);
    }
    return threads;
}
