// The main's lock order: the checked (sanitizer) builds abort on a lock taken out of order, naming
// both locks; taking them in order, and again while held, passes in every build.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>

#include "ChildScenario.h"
#include "ServerConfig/ORVIdAllocation.h"
#include "ServerMain/ORVServerMain.h"

namespace {

ORV_CHILD_SCENARIO(lock_order_inverted) {
    {
        const ORVOrderedGuard state(ServerLock());
        const ORVOrderedGuard init(SlaveInitLock());
        const ORVOrderedGuard repository(RepositoryLock());
        const ORVOrderedGuard again(RepositoryLock());
    }
    std::printf("in_order=1\n");
    std::fflush(stdout);
    const ORVOrderedGuard repository(RepositoryLock());
    const ORVOrderedGuard state(ServerLock());  // deliberately inverted
    std::printf("inverted=1\n");
    return 0;
}

TEST(LockOrder, ALockTakenOutOfOrderAbortsInTheCheckedBuilds) {
    const orvtest::ChildResult child = orvtest::RunScenario("lock_order_inverted");
    EXPECT_EQ(child.Values().count("in_order"), 1u) << child.err;
    if (ORVOrderedLock::Checked()) {
        EXPECT_EQ(child.signal, SIGABRT) << child.out << child.err;
        EXPECT_NE(child.err.find("lock order violated: ServerLock taken while RepositoryLock is held"),
                  std::string::npos)
            << child.err;
        EXPECT_EQ(child.Values().count("inverted"), 0u);
    } else {
        EXPECT_EQ(child.exitCode, 0) << child.err;
        EXPECT_EQ(child.Values().count("inverted"), 1u);
    }
}

}  // namespace
