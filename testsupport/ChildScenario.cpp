/*
 * Keeps a table of named functions and reruns the current program with one of them chosen through
 * an environment variable, which the new process looks up with RequestedScenario.
 */
#include "ChildScenario.h"

#include <cstdlib>
#include <map>

namespace orvtest {

namespace {

constexpr const char* kVariable = "ORV_CHILD_SCENARIO";

std::map<std::string, ScenarioFunction>& Scenarios() {
    // Built on first use, because registrations run from static initialisers whose order across
    // source files is not fixed.
    static std::map<std::string, ScenarioFunction> scenarios;
    return scenarios;
}

}  // namespace

bool RegisterScenario(const char* name, ScenarioFunction function) {
    Scenarios()[name] = function;
    return true;
}

ChildResult RunScenario(const std::string& name, const std::vector<std::string>& environment,
                        const std::string& input, int timeoutSeconds) {
    std::vector<std::string> env = environment;
    // Added last, so it overrides an entry of the same name from the caller.
    env.push_back(std::string(kVariable) + "=" + name);
    return RunChild("/proc/self/exe", {}, env, input, timeoutSeconds);
}

ScenarioFunction RequestedScenario(const char** name) {
    const char* requested = std::getenv(kVariable);
    if (!requested) {
        return nullptr;
    }
    *name = requested;
    const auto found = Scenarios().find(requested);
    // An unknown name also gives null, but *name is set by then, which tells it from a normal run.
    return found == Scenarios().end() ? nullptr : found->second;
}

}  // namespace orvtest
