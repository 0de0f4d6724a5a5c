// Fuzz targets run as tests: every input of a corpus folder (reproducers of faults found before),
// then inputs a generator makes from a seed. The suite runs a short count; scripts/fuzz.sh runs the
// same test for a set time:
//
//   ORV_FUZZ_SECONDS=600  generate for that long instead of the suite's count
//   ORV_FUZZ_SEED=n       the first seed (else the suite's fixed one, or the clock in a timed run)
//   ORV_FUZZ_ARTIFACT=f   where the input being tried is written when it fails or the process dies of
//                         a sanitizer report, so that it can join the corpus
//
// The target reports a fault through gtest (a failure names the input's seed) or a sanitizer report.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" void __sanitizer_set_death_callback(void (*callback)()) __attribute__((weak));

namespace orvtest {

struct FuzzTarget {
    const char* name;
    std::string corpus;                               // a folder; each file is one input
    uint64_t suiteCount = 200;                        // inputs generated in the suite
    std::function<void(const std::string&, bool fromCorpus)> run;  // one input; faults through gtest
    std::function<std::string(std::mt19937_64&, const std::vector<std::string>&)> generate;  // from the corpus
};

namespace detail {

// Never destroyed: a sanitizer may report (leaks) after the statics are gone.
inline std::string& CurrentInput() {
    static std::string* input = new std::string;
    return *input;
}

inline void WriteArtifact() {
    if (const char* path = std::getenv("ORV_FUZZ_ARTIFACT")) {
        std::ofstream out(path, std::ios::binary);
        out << CurrentInput();
    }
}

}  // namespace detail

// Runs the corpus, then generated inputs; prints how many inputs were tried.
inline void RunFuzz(const FuzzTarget& t) {
    if (&__sanitizer_set_death_callback)
        __sanitizer_set_death_callback(detail::WriteArtifact);
    std::vector<std::string> corpus;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(t.corpus))
        files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    for (const auto& path : files) {
        std::ifstream in(path, std::ios::binary);
        corpus.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        SCOPED_TRACE("corpus " + path.filename().string());
        detail::CurrentInput() = corpus.back();
        t.run(corpus.back(), true);
        if (testing::Test::HasFailure())
            detail::WriteArtifact();
    }
    EXPECT_FALSE(corpus.empty()) << t.corpus;

    const char* seconds = std::getenv("ORV_FUZZ_SECONDS");
    const char* firstSeed = std::getenv("ORV_FUZZ_SEED");
    const auto start = std::chrono::steady_clock::now();
    const auto budget = std::chrono::seconds(seconds ? std::strtoll(seconds, nullptr, 10) : 0);
    uint64_t seed = firstSeed   ? std::strtoull(firstSeed, nullptr, 10)
                    : seconds   ? static_cast<uint64_t>(start.time_since_epoch().count())
                                : 20261219;
    uint64_t tried = 0;
    while (seconds ? std::chrono::steady_clock::now() - start < budget : tried < t.suiteCount) {
        std::mt19937_64 random(seed);
        const std::string input = t.generate(random, corpus);
        detail::CurrentInput() = input;
        SCOPED_TRACE(std::string(t.name) + " seed " + std::to_string(seed));
        t.run(input, false);
        ++tried;
        ++seed;
        if (testing::Test::HasFailure()) {
            detail::WriteArtifact();
            break;
        }
    }
    std::printf("%s: %zu corpus inputs and %llu generated inputs tried\n", t.name, corpus.size(),
                static_cast<unsigned long long>(tried));
}

}  // namespace orvtest
