// Looking at the texts that tests and their child processes produce.
#pragma once

#include <cstddef>
#include <string>

#include "KXError.h"
#include "KXString.h"

inline bool Holds(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// How often the part stands in the text (overlaps counted).
inline size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

// UTF-8 as a KXString.
inline KXString Native(const std::string& text) {
    KXString result;
    result.SetFromUTF8(text);
    return result;
}
