/*
 * Places a text handler and its UTF-16 units in one block of memory, so a single allocation and a
 * single delete cover both.
 */
#include "data/ORVPtrHandler.h"

// The key function: the policies' type information lives in the library.
ORVPtrHandler::~ORVPtrHandler() = default;

static_assert(sizeof(ORVTextHandler) == 16, "the count fills the base's padding");

ORVTextHandler* ORVTextHandler::Make(const char16_t* source, uint32_t count) {
    void* block = ::operator new(sizeof(ORVTextHandler) + sizeof(char16_t) * count);
    auto* text = new (block) ORVTextHandler(count);
    auto* units = const_cast<char16_t*>(text->Units());
    // The count includes the terminator: for 4, three units are copied and the fourth becomes
    // zero. For 0 the source is not read and no terminator is written.
    if (count > 0) {
        std::memcpy(units, source, sizeof(char16_t) * (count - 1));
        units[count - 1] = u'\0';
    }
    return text;
}

// Mirrors Make: placement new calls for an explicit destructor call, then the raw block is
// released.
void ORVTextHandler::Free() {
    void* block = this;
    this->~ORVTextHandler();
    ::operator delete(block);
}
