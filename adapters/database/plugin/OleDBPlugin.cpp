// The plug-in's only export: the library calls it once when the adapter "OLEDB" is first asked for.
#include <new>

#include "OleDBAdapter.h"

extern "C" __attribute__((visibility("default"))) ORVAdapter* DllNewAdapter() {
    try {
        return new orvoledb::OleDBAdapter;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
