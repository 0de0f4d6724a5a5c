// What the core library decides once per process when it is loaded.
#pragma once

// False until KXInitVar runs; nothing in the system calls it (the memory pools read the same
// variables themselves).
extern bool KXInitVar_;
extern bool KXUseMemoryPool_;
extern bool KXUseFactory_;

// Sets the flags: the pools unless KX_NO_MEMPOOL is set, the factories unless KX_NO_FACTORY is.
void KXInitVar();

// Whether KXDEVENV is set; read at the first call, the answer kept for the life of the process.
bool KXIsInDevelopmentEnvironment();
