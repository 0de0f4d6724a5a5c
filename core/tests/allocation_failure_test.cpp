// A change that cannot get its memory throws and leaves the value as it was. Each case runs in a child
// whose address space is capped, so that a request of some gigabytes fails.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "ChildProcess.h"

namespace {

TEST(AllocationFailure, LeavesTheValueAsItWas) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer ends the process on a failed allocation";
#endif
    struct Case {
        const char* scenario;
        std::map<std::string, std::string> expected;
    };
    for (const Case& c : {
             Case{"string-oom",
                  {{"private_thrown", "1"},
                   {"shared_thrown", "1"},
                   {"alone", "xyz"},
                   {"copy", "abc"},
                   {"still_shared", "1"}}},
             Case{"vector-oom", {{"thrown", "1"}, {"size", "2"}, {"same_storage", "1"}, {"value", "7"}}},
         }) {
        const auto result = orvtest::RunChild(CORE_PROBE, {c.scenario});
        ASSERT_EQ(result.exitCode, 0) << c.scenario << ": " << result.err;
        EXPECT_EQ(result.Values(), c.expected) << c.scenario;
    }
}

}  // namespace
