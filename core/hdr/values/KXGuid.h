// A 16-byte globally unique identifier in the Windows layout (a 32-bit number, two 16-bit numbers and
// 8 bytes), with the text form of RFC 4122 in lower case without braces.
#pragma once

#include <cstdint>
#include <string>

struct KXGuid {
    uint32_t Data1 = 0;
    uint16_t Data2 = 0;
    uint16_t Data3 = 0;
    uint8_t Data4[8] = {};

    // A new random identifier (version 4).
    void Generate();
    // "6ba7b810-9dad-11d1-80b4-00c04fd430c8"
    std::u16string AsString() const;
    // False, with the value unchanged, for a text that is not of that form (upper-case digits are read
    // too).
    bool FromString(const std::u16string& text);

    bool operator==(const KXGuid& other) const noexcept;
    bool operator!=(const KXGuid& other) const noexcept { return !(*this == other); }
    // The first 8 bytes are zero; the last 8 are not looked at.
    bool IsNull() const noexcept { return Data1 == 0 && Data2 == 0 && Data3 == 0; }
};

static_assert(sizeof(KXGuid) == 16);
