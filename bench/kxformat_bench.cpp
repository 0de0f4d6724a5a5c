// KXString::Format against the C library's swprintf and snprintf on typical message texts. Format
// checks each item against its typed argument and returns a string of its own (one allocation from
// the memory pools); the C functions write into a stack buffer and trust the format.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cwchar>

#include "KXString.h"

namespace {

// Each message struct offers the same text through three static functions, Kx, Wide and Narrow,
// and the three benchmark templates call one of them per iteration. A new message therefore needs
// all three functions and three registrations. The KXString arguments are built once here, so that
// only the formatting is timed.
const KXString kProfile(u"Nightly customers");
const KXString kTable(u"CUSTOMER_ADDRESS");

// One message text in the three forms.
struct Mixed {
    static void Kx(KXString& s) {
        s.Format(u"Profile %s: action %d of %d finished in %.2f seconds", kProfile, 3, 12, 4.567);
    }
    // In swprintf a wide text needs %ls, and the 256 counts wide characters, terminator included.
    // The result ends in "4.57 seconds", rounded from 4.567.
    static int Wide(wchar_t* b) {
        return std::swprintf(b, 256, L"Profile %ls: action %d of %d finished in %.2f seconds",
                             L"Nightly customers", 3, 12, 4.567);
    }
    static int Narrow(char* b) {
        return std::snprintf(b, 256, "Profile %s: action %d of %d finished in %.2f seconds",
                             "Nightly customers", 3, 12, 4.567);
    }
};

// The transaction number does not fit in 32 bits, hence %I64d with an int64_t and %lld with an LL
// constant. The padded fields give "2024/05/31 23:59:07".
struct Integers {
    static void Kx(KXString& s) {
        s.Format(u"Transaction %I64d of job %d: %04d/%02d/%02d %02d:%02d:%02d", int64_t{900000000123}, 4711,
                 2024, 5, 31, 23, 59, 7);
    }
    static int Wide(wchar_t* b) {
        return std::swprintf(b, 256, L"Transaction %lld of job %d: %04d/%02d/%02d %02d:%02d:%02d",
                             900000000123LL, 4711, 2024, 5, 31, 23, 59, 7);
    }
    static int Narrow(char* b) {
        return std::snprintf(b, 256, "Transaction %lld of job %d: %04d/%02d/%02d %02d:%02d:%02d",
                             900000000123LL, 4711, 2024, 5, 31, 23, 59, 7);
    }
};

struct Texts {
    static void Kx(KXString& s) {
        // Here %s takes both a KXString and a char16_t literal, while the narrow text needs %hs.
        s.Format(u"Cannot save %s.%s = '%s' (%hs)", kTable, u"ZIP_CODE", u"75001", "constraint violated");
    }
    static int Wide(wchar_t* b) {
        return std::swprintf(b, 256, L"Cannot save %ls.%ls = '%ls' (%s)", L"CUSTOMER_ADDRESS", L"ZIP_CODE",
                             L"75001", "constraint violated");
    }
    static int Narrow(char* b) {
        return std::snprintf(b, 256, "Cannot save %s.%s = '%s' (%s)", "CUSTOMER_ADDRESS", "ZIP_CODE", "75001",
                             "constraint violated");
    }
};

template <class Message>
void Format(benchmark::State& state) {
    for (auto _ : state) {
        // Made inside the loop, so each iteration formats into an empty string and pays for its
        // allocation; the C versions reuse one buffer throughout.
        KXString s;
        Message::Kx(s);
        benchmark::DoNotOptimize(s.c_str());
    }
}

template <class Message>
void Swprintf(benchmark::State& state) {
    wchar_t buffer[256];
    for (auto _ : state) {
        benchmark::DoNotOptimize(Message::Wide(buffer));
    }
}

template <class Message>
void Snprintf(benchmark::State& state) {
    char buffer[256];
    for (auto _ : state) {
        benchmark::DoNotOptimize(Message::Narrow(buffer));
    }
}

BENCHMARK_TEMPLATE(Format, Mixed);
BENCHMARK_TEMPLATE(Swprintf, Mixed);
BENCHMARK_TEMPLATE(Snprintf, Mixed);
BENCHMARK_TEMPLATE(Format, Integers);
BENCHMARK_TEMPLATE(Swprintf, Integers);
BENCHMARK_TEMPLATE(Snprintf, Integers);
BENCHMARK_TEMPLATE(Format, Texts);
BENCHMARK_TEMPLATE(Swprintf, Texts);
BENCHMARK_TEMPLATE(Snprintf, Texts);

}  // namespace

BENCHMARK_MAIN();
