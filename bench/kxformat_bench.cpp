// KXString::Format against the C library's swprintf and snprintf on typical message texts. Format
// checks each item against its typed argument and returns a string of its own (one allocation); the
// C functions write into a stack buffer and trust the format.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cwchar>

#include "KXString.h"

namespace {

const KXString kProfile(u"Nightly customers");

void FormatMixed(benchmark::State& state) {
    for (auto _ : state) {
        KXString s;
        s.Format(u"Profile %s: action %d of %d finished in %.2f seconds", kProfile, 3, 12, 4.567);
        benchmark::DoNotOptimize(s.c_str());
    }
}
BENCHMARK(FormatMixed);

void SwprintfMixed(benchmark::State& state) {
    wchar_t buffer[256];
    for (auto _ : state) {
        std::swprintf(buffer, 256, L"Profile %ls: action %d of %d finished in %.2f seconds",
                      L"Nightly customers", 3, 12, 4.567);
        benchmark::DoNotOptimize(buffer);
    }
}
BENCHMARK(SwprintfMixed);

void SnprintfMixed(benchmark::State& state) {
    char buffer[256];
    for (auto _ : state) {
        std::snprintf(buffer, 256, "Profile %s: action %d of %d finished in %.2f seconds",
                      "Nightly customers", 3, 12, 4.567);
        benchmark::DoNotOptimize(buffer);
    }
}
BENCHMARK(SnprintfMixed);

void FormatIntegers(benchmark::State& state) {
    for (auto _ : state) {
        KXString s;
        s.Format(u"Transaction %I64d of job %d: %04d/%02d/%02d %02d:%02d:%02d", int64_t{900000000123}, 4711,
                 2024, 5, 31, 23, 59, 7);
        benchmark::DoNotOptimize(s.c_str());
    }
}
BENCHMARK(FormatIntegers);

void SwprintfIntegers(benchmark::State& state) {
    wchar_t buffer[256];
    for (auto _ : state) {
        std::swprintf(buffer, 256, L"Transaction %lld of job %d: %04d/%02d/%02d %02d:%02d:%02d",
                      static_cast<long long>(900000000123), 4711, 2024, 5, 31, 23, 59, 7);
        benchmark::DoNotOptimize(buffer);
    }
}
BENCHMARK(SwprintfIntegers);

void SnprintfIntegers(benchmark::State& state) {
    char buffer[256];
    for (auto _ : state) {
        std::snprintf(buffer, 256, "Transaction %lld of job %d: %04d/%02d/%02d %02d:%02d:%02d",
                      static_cast<long long>(900000000123), 4711, 2024, 5, 31, 23, 59, 7);
        benchmark::DoNotOptimize(buffer);
    }
}
BENCHMARK(SnprintfIntegers);

void FormatTexts(benchmark::State& state) {
    const KXString table(u"CUSTOMER_ADDRESS");
    for (auto _ : state) {
        KXString s;
        s.Format(u"Cannot save %s.%s = '%s' (%hs)", table, u"ZIP_CODE", u"75001", "constraint violated");
        benchmark::DoNotOptimize(s.c_str());
    }
}
BENCHMARK(FormatTexts);

void SwprintfTexts(benchmark::State& state) {
    wchar_t buffer[256];
    for (auto _ : state) {
        std::swprintf(buffer, 256, L"Cannot save %ls.%ls = '%ls' (%s)", L"CUSTOMER_ADDRESS", L"ZIP_CODE",
                      L"75001", "constraint violated");
        benchmark::DoNotOptimize(buffer);
    }
}
BENCHMARK(SwprintfTexts);

void SnprintfTexts(benchmark::State& state) {
    char buffer[256];
    for (auto _ : state) {
        std::snprintf(buffer, 256, "Cannot save %s.%s = '%s' (%s)", "CUSTOMER_ADDRESS", "ZIP_CODE", "75001",
                      "constraint violated");
        benchmark::DoNotOptimize(buffer);
    }
}
BENCHMARK(SnprintfTexts);

}  // namespace

BENCHMARK_MAIN();
