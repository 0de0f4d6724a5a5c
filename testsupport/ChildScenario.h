// Child scenarios: code that a test runs in a fresh process of the same test program, for cases
// that depend on process-wide state (switches read once, signal handlers, exit paths, limits).
//
//   ORV_CHILD_SCENARIO(divide_by_zero) { ...; return 0; }     // the child's exit status
//   auto result = orvtest::RunScenario("divide_by_zero", {"KX_DISABLE_STACK=1"});
#pragma once

#include <string>
#include <vector>

#include "ChildProcess.h"

namespace orvtest {

using ScenarioFunction = int (*)();

bool RegisterScenario(const char* name, ScenarioFunction function);

// Runs this test program again with the named scenario in place of the tests.
ChildResult RunScenario(const std::string& name, const std::vector<std::string>& environment = {},
                        const std::string& input = {}, int timeoutSeconds = 60);

// The scenario named by the environment of this process, or null in a normal test run.
ScenarioFunction RequestedScenario(const char** name);

}  // namespace orvtest

#define ORV_CHILD_SCENARIO(name)                                           \
    static int OrvChildScenario_##name();                                  \
    [[maybe_unused]] static const bool orvChildScenarioRegistered_##name = \
        ::orvtest::RegisterScenario(#name, OrvChildScenario_##name);       \
    static int OrvChildScenario_##name()
