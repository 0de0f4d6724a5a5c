// Exception throughput: build, throw and catch a KXException, with its stack recorded and without,
// from one thread and from eight. A stack capture must not make throwing threads wait for one another.
// Run it once more with KX_DISABLE_STACK=1 in the environment for the switched-off process.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "KXException.h"

namespace {

volatile bool glbFail = true;

__attribute__((noinline)) void Throw(bool noStack) {
    if (glbFail) {
        throw KXException(KXString(u"benchmark failure"), noStack);
    }
}

__attribute__((noinline)) void Nested(int depth, bool noStack) {
    if (depth == 0) {
        Throw(noStack);
    } else {
        Nested(depth - 1, noStack);
    }
    benchmark::ClobberMemory();
}

void Run(benchmark::State& state, bool noStack) {
    const int depth = static_cast<int>(state.range(0));
    for (auto _ : state) {
        try {
            Nested(depth, noStack);
        } catch (const KXException& e) {
            benchmark::DoNotOptimize(e.Stack().Length());
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_ThrowWithStack(benchmark::State& state) {
    Run(state, false);
}

// As KX_DISABLE_STACK makes every exception of the process: no capture at all.
void BM_ThrowWithoutStack(benchmark::State& state) {
    Run(state, true);
}

}  // namespace

BENCHMARK(BM_ThrowWithStack)->Arg(5)->Arg(30)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_ThrowWithoutStack)->Arg(5)->Arg(30)->Threads(1)->Threads(8)->UseRealTime();

BENCHMARK_MAIN();
