// Puts mimalloc in place of the C library's malloc family, and nothing else: preloaded into a
// benchmark, the pools' global operators stay, and with KX_NO_MEMPOOL their raw blocks come from
// mimalloc. The memory benchmark finds the symbol orv_mimalloc_shim to name what it measured.
#include <stddef.h>

void* mi_malloc(size_t size);
void* mi_calloc(size_t count, size_t size);
void* mi_realloc(void* p, size_t size);
void* mi_reallocarray(void* p, size_t count, size_t size);
void mi_free(void* p);
size_t mi_usable_size(const void* p);
int mi_posix_memalign(void** p, size_t alignment, size_t size);
void* mi_memalign(size_t alignment, size_t size);
void* mi_aligned_alloc(size_t alignment, size_t size);
void* mi_valloc(size_t size);
void* mi_pvalloc(size_t size);

#define SHIM __attribute__((visibility("default")))

SHIM const int orv_mimalloc_shim = 1;

SHIM void* malloc(size_t size) {
    return mi_malloc(size);
}
SHIM void* calloc(size_t count, size_t size) {
    return mi_calloc(count, size);
}
SHIM void* realloc(void* p, size_t size) {
    return mi_realloc(p, size);
}
SHIM void* reallocarray(void* p, size_t count, size_t size) {
    return mi_reallocarray(p, count, size);
}
SHIM void free(void* p) {
    mi_free(p);
}
SHIM size_t malloc_usable_size(void* p) {
    return mi_usable_size(p);
}
SHIM int posix_memalign(void** p, size_t alignment, size_t size) {
    return mi_posix_memalign(p, alignment, size);
}
SHIM void* memalign(size_t alignment, size_t size) {
    return mi_memalign(alignment, size);
}
SHIM void* aligned_alloc(size_t alignment, size_t size) {
    return mi_aligned_alloc(alignment, size);
}
SHIM void* valloc(size_t size) {
    return mi_valloc(size);
}
SHIM void* pvalloc(size_t size) {
    return mi_pvalloc(size);
}
