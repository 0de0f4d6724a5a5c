// The plug-in's only export: the library calls it once when the adapter "VornIV" is first asked for.
#include <new>

#include "erp/OleDBAdapter.h"

extern "C" __attribute__((visibility("default"))) ORVAdapter* DllNewAdapter() {
    try {
        return new orverp::OleDBAdapter;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
