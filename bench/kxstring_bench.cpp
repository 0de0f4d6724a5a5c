// KXString against std::u16string: appending, copies shared across threads, case-insensitive comparison
// and hashing. Both allocate through the memory pools, as everything in the system does.
#include <benchmark/benchmark.h>

#include <clocale>
#include <cwctype>
#include <functional>
#include <string>

#include "KXString.h"

namespace {

// 71 units of mixed-case text with some accented letters, and the same in capitals.
const std::u16string kText =
    u"Vorgang 4711: \u00c4nderung der Kundenstammdaten f\u00fcr M\u00fcller & S\u00f6hne GmbH, Ka";
const std::u16string kTextUpper =
    u"VORGANG 4711: \u00c4NDERUNG DER KUNDENSTAMMDATEN F\u00dcR M\u00dcLLER & S\u00d6HNE GMBH, KA";

// Appends one unit, or a short word, at a time.
template <class String>
void AppendUnits(benchmark::State& state) {
    for (auto _ : state) {
        String s;
        for (int64_t i = 0; i < state.range(0); ++i) {
            s += static_cast<char16_t>(u'a' + i % 26);
        }
        benchmark::DoNotOptimize(s.c_str());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK_TEMPLATE(AppendUnits, KXString)->Arg(16)->Arg(1024)->Arg(65536);
BENCHMARK_TEMPLATE(AppendUnits, std::u16string)->Arg(16)->Arg(1024)->Arg(65536);

template <class String>
void AppendWords(benchmark::State& state) {
    for (auto _ : state) {
        String s;
        for (int64_t i = 0; i < state.range(0); ++i) {
            s += u"word, ";
        }
        benchmark::DoNotOptimize(s.c_str());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK_TEMPLATE(AppendWords, KXString)->Arg(16)->Arg(1024);
BENCHMARK_TEMPLATE(AppendWords, std::u16string)->Arg(16)->Arg(1024);

// One string copied and dropped by every thread at once: KXString shares the buffer (one interlocked
// increment and decrement), std::u16string allocates and copies.
template <class String>
void SharedCopies(benchmark::State& state) {
    static const String shared(kText.c_str());
    for (auto _ : state) {
        String copy(shared);
        benchmark::DoNotOptimize(copy.c_str());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK_TEMPLATE(SharedCopies, KXString)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK_TEMPLATE(SharedCopies, std::u16string)->Threads(1)->Threads(8)->UseRealTime();

// Equal but for case, so that every unit is looked at.
void CompareIgnoreCaseKXString(benchmark::State& state) {
    const KXString left(kText.c_str());
    const KXString right(kTextUpper.c_str());
    for (auto _ : state) {
        benchmark::DoNotOptimize(left.Compare(right, KXString::kIgnoreCase));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(CompareIgnoreCaseKXString);

int CompareIgnoreCase(const std::u16string& left, const std::u16string& right) {
    const size_t n = std::min(left.size(), right.size());
    for (size_t i = 0; i < n; ++i) {
        const wint_t l = std::towupper(left[i]);
        const wint_t r = std::towupper(right[i]);
        if (l != r) {
            return l < r ? -1 : 1;
        }
    }
    return (left.size() > right.size()) - (left.size() < right.size());
}

void CompareIgnoreCaseStd(benchmark::State& state) {
    const std::u16string left(kText);
    const std::u16string right(kTextUpper);
    for (auto _ : state) {
        benchmark::DoNotOptimize(CompareIgnoreCase(left, right));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(CompareIgnoreCaseStd);

void HashKXString(benchmark::State& state) {
    const KXString text(kText.c_str());
    const KXStringHash hash;
    for (auto _ : state) {
        benchmark::DoNotOptimize(hash(text));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(HashKXString);

void HashStd(benchmark::State& state) {
    const std::u16string text(kText);
    const std::hash<std::u16string> hash;
    for (auto _ : state) {
        benchmark::DoNotOptimize(hash(text));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(HashStd);

}  // namespace

int main(int argc, char** argv) {
    // The standard library's case mapping follows the locale: give it the whole of Unicode.
    std::setlocale(LC_ALL, "C.UTF-8");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
