// Rows of a batch are made long before they are sent and let go, and the rows a reader refills were
// last touched by another thread: walks over many of them fetch the memory of the rows a few places
// ahead, so that the walk does not wait for each row in turn.
#pragma once

#include <string>
#include <vector>

#include "AdoValue.h"

namespace orvado::detail {

// `kForWriting`: the walk writes what it fetches, which is then fetched to be owned.
template <bool kForWriting>
inline void Prefetch(const void* address) {
    __builtin_prefetch(address, kForWriting ? 1 : 0);
}

// The values themselves.
template <bool kForWriting = false>
inline void PrefetchValues(const std::vector<Value>& values) {
    const char* const begin = reinterpret_cast<const char*>(values.data());
    const char* const end = reinterpret_cast<const char*>(values.data() + values.size());
    for (const char* line = begin; line < end; line += 64) {
        Prefetch<kForWriting>(line);
    }
}

// The texts' shared headers, or (once those are near) their characters.
template <bool kForWriting = false>
inline void PrefetchTexts(const std::vector<Value>& values, bool characters) {
    for (const Value& value : values) {
        if (value.Kind() == ValueKind::Text) {
            const std::u16string& text = value.AsText();
            Prefetch<kForWriting>(characters ? static_cast<const void*>(text.data()) : &text);
        }
    }
}

// Fetches what row `at` of a walk needs, stage by stage: values three rows ahead, text headers two
// rows ahead, characters (when `characters`) one row ahead.
template <bool kForWriting = false, class ValuesOf>
void PrefetchAhead(size_t at, size_t end, const ValuesOf& valuesOf, bool characters) {
    if (at + 3 < end) {
        PrefetchValues<kForWriting>(valuesOf(at + 3));
    }
    if (at + 2 < end) {
        PrefetchTexts<kForWriting>(valuesOf(at + 2), false);
    }
    if (characters && at + 1 < end) {
        PrefetchTexts<kForWriting>(valuesOf(at + 1), true);
    }
}

}  // namespace orvado::detail
