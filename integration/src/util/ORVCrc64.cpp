#include "util/ORVCrc64.h"

#include <array>

namespace {

using Table = std::array<uint64_t, 256>;

// tables[0][i]: i in the top byte, reduced over eight shifts. tables[k][i]: the same byte followed by
// k zero bytes, so that eight bytes are taken in one step (slicing by eight).
constexpr std::array<Table, 8> MakeTables() {
    std::array<Table, 8> tables{};
    for (uint64_t i = 0; i < 256; ++i) {
        uint64_t value = i << 56;
        for (int bit = 0; bit < 8; ++bit) {
            value = (value & (uint64_t{1} << 63)) ? (value << 1) ^ ORVCrc64::kPolynomial : value << 1;
        }
        tables[0][i] = value;
    }
    for (size_t k = 1; k < 8; ++k) {
        for (size_t i = 0; i < 256; ++i) {
            const uint64_t previous = tables[k - 1][i];
            tables[k][i] = (previous << 8) ^ tables[0][previous >> 56];
        }
    }
    return tables;
}

constexpr std::array<Table, 8> kTables = MakeTables();

}  // namespace

void ORVCrc64::Update(const void* bytes, size_t length) noexcept {
    const auto* p = static_cast<const unsigned char*>(bytes);
    uint64_t state = state_;
    for (; length >= 8; length -= 8, p += 8) {
        // The next eight bytes, first byte highest, as the state takes them.
        uint64_t block = 0;
        for (int i = 0; i < 8; ++i) {
            block = (block << 8) | p[i];
        }
        state ^= block;
        state = kTables[7][state >> 56] ^ kTables[6][(state >> 48) & 0xFF] ^ kTables[5][(state >> 40) & 0xFF] ^
                kTables[4][(state >> 32) & 0xFF] ^ kTables[3][(state >> 24) & 0xFF] ^
                kTables[2][(state >> 16) & 0xFF] ^ kTables[1][(state >> 8) & 0xFF] ^ kTables[0][state & 0xFF];
    }
    if (length > 0) {
        // The last one to seven bytes in one step as well: byte i is followed by length - 1 - i more.
        uint64_t block = 0;
        for (size_t i = 0; i < length; ++i) {
            block = (block << 8) | p[i];
        }
        const uint64_t mixed = state ^ (block << (64 - 8 * length));
        state <<= 8 * length;
        for (size_t i = 0; i < length; ++i) {
            state ^= kTables[length - 1 - i][(mixed >> (56 - 8 * i)) & 0xFF];
        }
    }
    state_ = state;
}
