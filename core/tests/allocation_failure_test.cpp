// A change that cannot get its memory throws and leaves the value as it was. Each case runs in a child
// whose address space is capped, so that a request of some gigabytes fails.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdio>
#include <map>
#include <new>
#include <string>

#include "ChildScenario.h"
#include "KXString.h"
#include "KXVector.h"

namespace {

// Caps the address space so that a request of some gigabytes fails while everything else works.
bool LimitMemory() {
    const rlimit limit{size_t{1} << 30, size_t{1} << 30};
    return setrlimit(RLIMIT_AS, &limit) == 0;
}

template <class F>
bool RunsOutOfMemory(F f) {
    try {
        f();
    } catch (const std::bad_alloc&) {
        return true;
    }
    return false;
}

std::string Narrow(const KXString& s) {
    return std::string(s.c_str(), s.c_str() + s.Length());
}

// A change that cannot get its memory leaves the string as it was.
ORV_CHILD_SCENARIO(string_oom) {
    if (!LimitMemory()) {
        return 2;
    }
    KXString text(u"abc");
    KXString copy(text);
    KXString alone(u"xyz");
    std::printf("private_thrown=%d\n", RunsOutOfMemory([&] { alone.Reserve(0x7FFFFFF0); }));
    std::printf("shared_thrown=%d\n", RunsOutOfMemory([&] { copy.Reserve(0x7FFFFFF0); }));
    std::printf("alone=%s\n", Narrow(alone).c_str());
    std::printf("copy=%s\n", Narrow(copy).c_str());
    std::printf("still_shared=%d\n", copy.c_str() == text.c_str());
    return 0;
}

// Growth that cannot get its memory leaves the vector and its storage as they were.
ORV_CHILD_SCENARIO(vector_oom) {
    if (!LimitMemory()) {
        return 2;
    }
    KXPointerVector<int*> v;
    int x = 7;
    v.push_back(&x);
    v.push_back(&x);
    int** storage = v.begin();
    std::printf("thrown=%d\n", RunsOutOfMemory([&] { v.reserve(0x30000000); }));
    std::printf("size=%u\n", v.size());
    std::printf("same_storage=%d\n", v.begin() == storage);
    std::printf("value=%d\n", *v[1]);
    return 0;
}

TEST(AllocationFailure, LeavesTheValueAsItWas) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer ends the process on a failed allocation";
#endif
    struct Case {
        const char* scenario;
        std::map<std::string, std::string> expected;
    };
    for (const Case& c : {
             Case{"string_oom",
                  {{"private_thrown", "1"},
                   {"shared_thrown", "1"},
                   {"alone", "xyz"},
                   {"copy", "abc"},
                   {"still_shared", "1"}}},
             Case{"vector_oom", {{"thrown", "1"}, {"size", "2"}, {"same_storage", "1"}, {"value", "7"}}},
         }) {
        const auto result = orvtest::RunScenario(c.scenario);
        ASSERT_EQ(result.exitCode, 0) << c.scenario << ": " << result.err;
        EXPECT_EQ(result.Values(), c.expected) << c.scenario;
    }
}

}  // namespace
