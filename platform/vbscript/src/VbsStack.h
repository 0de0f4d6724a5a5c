// The native stack left to the running thread: deep recursion of scripts, of host calls that run
// scripts again and of the parser stops with an error while there is still room to report it.
#pragma once

namespace orvvbs {

// True once the thread's stack is used up to its reserve (a quarter of the stack, at most 1 MB).
bool NativeStackLow();

}  // namespace orvvbs
