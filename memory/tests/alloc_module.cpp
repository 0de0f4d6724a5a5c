/*
 * Fills a new[] block with 0, 1, 2 and so on, wrapping after 255.
 */
#include <cstddef>

extern "C" __attribute__((visibility("default"))) char* kxmemory_test_module_alloc(std::size_t size) {
    char* block = new char[size];
    for (std::size_t i = 0; i < size; ++i) {
        block[i] = static_cast<char>(i);
    }
    return block;
}
