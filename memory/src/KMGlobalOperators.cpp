// The process's global allocation operators. Defined once here, in a library that every other
// deliverable links, so that a block allocated in one library may be freed in another.
#include <new>

#include "KMMemoryPool.h"

namespace {

// A zero-byte request still gets a unique block (a cell of the smallest class): C++ requires it.
void* Allocate(std::size_t size) {
    for (;;) {
        try {
            return KMMemoryPool::New(size);
        } catch (const std::bad_alloc&) {
            std::new_handler handler = std::get_new_handler();
            if (!handler) {
                throw;
            }
            handler();
        }
    }
}

void* AllocateNoThrow(std::size_t size) noexcept {
    try {
        return Allocate(size);
    } catch (...) {
        return nullptr;
    }
}

}  // namespace

void* operator new(std::size_t size) {
    return Allocate(size);
}
void* operator new[](std::size_t size) {
    return Allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return AllocateNoThrow(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return AllocateNoThrow(size);
}

void operator delete(void* p) noexcept {
    KMMemoryPool::Delete(p);
}
void operator delete[](void* p) noexcept {
    KMMemoryPool::Delete(p);
}
void operator delete(void* p, std::size_t) noexcept {
    KMMemoryPool::Delete(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    KMMemoryPool::Delete(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    KMMemoryPool::Delete(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    KMMemoryPool::Delete(p);
}
