// Readable test failure messages for strings: ASCII as it is, everything else as \uXXXX.
#pragma once

#include <ostream>

#include "KXString.h"

inline void PrintTo(const KXString& s, std::ostream* os) {
    *os << '"';
    for (uint32_t i = 0; i < s.Length(); ++i) {
        const char16_t u = s.c_str()[i];
        if (u >= 0x20 && u < 0x7F) {
            *os << static_cast<char>(u);
        } else {
            static const char kHex[] = "0123456789abcdef";
            *os << "\\u" << kHex[u >> 12] << kHex[(u >> 8) & 15] << kHex[(u >> 4) & 15] << kHex[u & 15];
        }
    }
    *os << '"';
}
