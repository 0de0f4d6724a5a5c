// Counting the threads of the test's own process, to see that a component's threads have ended.
#pragma once

#include <cstddef>
#include <string_view>

// The threads of this process, less the memory pools' page preparer: it starts once any thread has
// grown, maybe in the middle of a test, and lives as long as the process. A thread just joined may
// still be counted for a moment: wait for the count (Eventually.h) rather than read it once.
size_t ThreadsOfProcess();

// The threads of this process that carry the name (as /proc shows it: at most 15 characters).
size_t ThreadsNamed(std::string_view name);
