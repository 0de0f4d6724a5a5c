// The native stack left to the running thread: deep recursion of scripts, of host calls that run
// scripts again and of the parser stops with an error while there is still room to report it.
#pragma once

#include <cstdint>

namespace orvvbs {

// True once the thread's stack is used up to its reserve (a quarter of the stack, at most 1 MB).
bool NativeStackLow();
// The address below which the running thread's stack counts as low (1 when it cannot be known).
uintptr_t NativeStackLimit();

}  // namespace orvvbs
