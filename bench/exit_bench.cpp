// A process's exit with its error log open, which writes the shutdown record, against the anchor: the
// same process ending with the log closed, which writes none. The record shows no stack, so it should
// cost about as much as the anchor: no stack symbols read that nobody prints.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "KXDebug.h"
#include "KXError.h"
#include "RatioReporter.h"

namespace {

std::string& Folder() {
    static std::string folder;
    return folder;
}

// Forks a child that names its error log when `withLog`, then exits as a program does; waits for it.
bool ChildExit(bool withLog) {
    const pid_t child = fork();
    if (child == 0) {
        if (withLog) {
            KXString folder;
            folder.SetFromUTF8(Folder());
            KXDebug::ChangeErrorLogFileName(folder, u"exit-ERROR.LOG");
        }
        std::exit(0);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void Exits(benchmark::State& state, bool withLog) {
    for (auto _ : state) {
        if (!ChildExit(withLog)) {
            state.SkipWithError("the child did not exit cleanly");
            return;
        }
    }
}

void BM_ExitWithoutErrorLog(benchmark::State& state) {
    Exits(state, false);
}
void BM_ExitWithErrorLog(benchmark::State& state) {
    Exits(state, true);
}
BENCHMARK(BM_ExitWithoutErrorLog)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExitWithErrorLog)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/orv-exit-bench-XXXXXX";
    if (!mkdtemp(pattern.data())) {
        return 1;
    }
    Folder() = pattern;
    const int result = orvbench::RunWithRatios(
        argc, argv, {{"BM_ExitWithErrorLog/real_time", "BM_ExitWithoutErrorLog/real_time"}});
    std::filesystem::remove_all(pattern);
    return result;
}
