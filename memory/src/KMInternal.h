// Shared between the pool's translation units; not part of the library's interface.
#pragma once

#include <cstddef>

// Reports an exhausted memory (optional line on standard error, system log) and throws
// KMOutOfMemory naming the allocator.
[[noreturn]] void KMReportOutOfMemory(const char* allocator, size_t size);
