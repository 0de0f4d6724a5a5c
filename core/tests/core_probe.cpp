// Child program of the core tests: runs one scenario that changes process-wide state and prints what it
// saw as key=value lines.
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "KXString.h"
#include "KXVector.h"

namespace {

// Caps the address space so that a request of some gigabytes fails while everything else works.
bool LimitMemory() {
    const rlimit limit{size_t{1} << 30, size_t{1} << 30};
    return setrlimit(RLIMIT_AS, &limit) == 0;
}

template <class F>
bool RunsOutOfMemory(F f) {
    try {
        f();
    } catch (const std::bad_alloc&) {
        return true;
    }
    return false;
}

std::string Narrow(const KXString& s) {
    return std::string(s.c_str(), s.c_str() + s.Length());
}

// A change that cannot get its memory leaves the string as it was.
void StringOutOfMemory() {
    KXString text(u"abc");
    KXString copy(text);
    KXString alone(u"xyz");
    std::printf("private_thrown=%d\n", RunsOutOfMemory([&] { alone.Reserve(0x7FFFFFF0); }));
    std::printf("shared_thrown=%d\n", RunsOutOfMemory([&] { copy.Reserve(0x7FFFFFF0); }));
    std::printf("alone=%s\n", Narrow(alone).c_str());
    std::printf("copy=%s\n", Narrow(copy).c_str());
    std::printf("still_shared=%d\n", copy.c_str() == text.c_str());
}

// Growth that cannot get its memory leaves the vector and its storage as they were.
void VectorOutOfMemory() {
    KXPointerVector<int*> v;
    int x = 7;
    v.push_back(&x);
    v.push_back(&x);
    int** storage = v.begin();
    std::printf("thrown=%d\n", RunsOutOfMemory([&] { v.reserve(0x30000000); }));
    std::printf("size=%u\n", v.size());
    std::printf("same_storage=%d\n", v.begin() == storage);
    std::printf("value=%d\n", *v[1]);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || !LimitMemory()) {
        return 2;
    }
    if (std::strcmp(argv[1], "string-oom") == 0) {
        StringOutOfMemory();
    } else if (std::strcmp(argv[1], "vector-oom") == 0) {
        VectorOutOfMemory();
    } else {
        return 2;
    }
    return 0;
}
