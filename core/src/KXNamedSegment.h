// A block of shared memory known by a name, holding one process-shared object: what a named Windows
// kernel object was. The block is private to the user (mode 0600, and one created by anyone else is
// refused), it is set up once by the process that creates it, and its name goes when the last
// process that has it open closes it or ends. Errors throw KXWindowsLastErrorException.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "KXString.h"

class KXNamedSegment {
public:
    // Opens the block of that kind and name, or creates it with `size` bytes and runs `init` on it.
    KXNamedSegment(const char* kind, const KXString& name, size_t size,
                   const std::function<void(void*)>& init);
    ~KXNamedSegment();
    KXNamedSegment(const KXNamedSegment&) = delete;
    KXNamedSegment& operator=(const KXNamedSegment&) = delete;

    void* Object() const noexcept { return object_; }
    // Whether this process made the object.
    bool Created() const noexcept { return created_; }

private:
    std::string path_;
    int fd_ = -1;
    void* block_ = nullptr;
    size_t blockSize_ = 0;
    void* object_ = nullptr;
    bool created_ = false;
};
