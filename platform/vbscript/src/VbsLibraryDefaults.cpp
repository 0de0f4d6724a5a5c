// Empty tables of the library of built-ins, for a build without it: the library's own definitions
// replace these weak ones.
#include "VbsBuiltin.h"

namespace orvvbs {

__attribute__((weak)) std::span<const BuiltinEntry> LibraryBuiltinFunctions() {
    return {};
}

__attribute__((weak)) std::span<const ConstantEntry> LibraryBuiltinConstants() {
    return {};
}

}  // namespace orvvbs
