/*
 * Compares zero-terminated UTF-16 texts with only A to Z folded, taking null as empty; the result
 * is the difference of the first unequal units, so "AB" against "ac" gives -1.
 */
#include "util/ORVNoCase.h"

namespace {

constexpr char16_t Fold(char16_t unit) noexcept {
    return unit >= u'A' && unit <= u'Z' ? static_cast<char16_t>(unit + (u'a' - u'A')) : unit;
}

}  // namespace

int32_t ORVNoCaseCompare(const char16_t* a, const char16_t* b) noexcept {
    a = a ? a : u"";
    b = b ? b : u"";
    for (;; ++a, ++b) {
        const char16_t left = Fold(*a);
        const char16_t right = Fold(*b);
        if (left != right || left == 0) {
            return static_cast<int32_t>(left) - static_cast<int32_t>(right);
        }
    }
}
