// The keystream generator of KXString's scrambler: three shift registers, where the first decides
// which of the other two steps, and the output of the other two gives each bit. It is no cipher.
#pragma once

#include <cstdint>

#include "KXString.h"

class KXString::Cryptor {
public:
    // The default register states and masks.
    Cryptor() noexcept;

    // Loads the registers from the key's first 12 characters (missing ones count as 0 bytes); a null
    // or empty key takes the process's default seed. A register that comes out 0 keeps its default.
    void SetKey(const char* key);
    // The byte xor the next keystream byte.
    unsigned char TransformChar(unsigned char byte) noexcept;

private:
    struct Register {
        uint32_t state;
        uint32_t feedback;
        uint32_t forcedOn;  // bits set when the register steps odd
        uint32_t kept;      // bits kept when it steps even
        // Returns the bit it was odd with.
        uint32_t Step() noexcept;
    };

    const char* key_ = nullptr;
    Register a_;
    Register b_;
    Register c_;
};
