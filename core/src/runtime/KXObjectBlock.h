// The memory of a mutex's or an event's state. Without a name it is private to its owner. With a
// name it is a block of shared memory that holds a process-shared object, as a named Windows kernel
// object was: private to the user (mode 0600, and one created by anyone else is refused), set up once
// by the process that creates it, and its name goes when the last process that has it open closes it
// or ends. Errors throw KXWindowsLastErrorException.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "KXString.h"

class KXObjectBlock {
public:
    // Opens the block of that kind and name, or creates it with `size` bytes and runs `init` on it,
    // telling it whether the object is shared between processes. `destroy` ends a private object.
    KXObjectBlock(const char* kind, const KXString& name, size_t size,
                  const std::function<void(void*, bool)>& init, void (*destroy)(void*));
    ~KXObjectBlock();
    KXObjectBlock(const KXObjectBlock&) = delete;
    KXObjectBlock& operator=(const KXObjectBlock&) = delete;

    void* Object() const noexcept { return object_; }
    // Whether this process made the object.
    bool Created() const noexcept { return created_; }

private:
    void OpenNamed(const char* kind, const KXString& name, const std::function<void(void*, bool)>& init);

    void (*destroy_)(void*);
    std::string path_;  // empty for a private block
    int fd_ = -1;
    void* block_ = nullptr;
    size_t blockSize_ = 0;
    void* object_ = nullptr;
    bool created_ = false;
};
