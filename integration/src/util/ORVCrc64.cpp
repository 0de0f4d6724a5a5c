#include "util/ORVCrc64.h"

#include <array>
#include <bit>
#include <cstring>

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

// Eight bytes, the first one highest, as the state takes them.
uint64_t BigEndianWord(const unsigned char* bytes) noexcept {
    uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    if constexpr (std::endian::native == std::endian::little) {
        word = __builtin_bswap64(word);
    }
    return word;
}

// The last N (1 to 7) bytes in one step as well: byte i is followed by N - 1 - i more. Unrolled per
// length, since the values of a transfer are mostly short.
template <size_t N>
uint64_t Tail(uint64_t state, const unsigned char* bytes) noexcept {
    uint64_t word = 0;
    for (size_t i = 0; i < N; ++i) {
        word |= uint64_t{bytes[i]} << (56 - 8 * i);
    }
    const uint64_t mixed = state ^ word;
    state <<= 8 * N;
    for (size_t i = 0; i < N; ++i) {
        state ^= kTables[N - 1 - i][(mixed >> (56 - 8 * i)) & 0xFF];
    }
    return state;
}

}  // namespace

void ORVCrc64::Update(const void* bytes, size_t length) noexcept {
    const auto* p = static_cast<const unsigned char*>(bytes);
    uint64_t state = state_;
    for (; length >= 8; length -= 8, p += 8) {
        state ^= BigEndianWord(p);
        state = kTables[7][state >> 56] ^ kTables[6][(state >> 48) & 0xFF] ^ kTables[5][(state >> 40) & 0xFF] ^
                kTables[4][(state >> 32) & 0xFF] ^ kTables[3][(state >> 24) & 0xFF] ^
                kTables[2][(state >> 16) & 0xFF] ^ kTables[1][(state >> 8) & 0xFF] ^ kTables[0][state & 0xFF];
    }
    switch (length) {
        case 1: state = Tail<1>(state, p); break;
        case 2: state = Tail<2>(state, p); break;
        case 3: state = Tail<3>(state, p); break;
        case 4: state = Tail<4>(state, p); break;
        case 5: state = Tail<5>(state, p); break;
        case 6: state = Tail<6>(state, p); break;
        case 7: state = Tail<7>(state, p); break;
        default: break;
    }
    state_ = state;
}

void ORVCrc64Gather::AddBeyondRoom(const void* bytes, size_t length) noexcept {
    Flush();
    if (length >= sizeof buffer_) {
        crc_.Update(bytes, length);
        return;
    }
    std::memcpy(buffer_, bytes, length);
    used_ = length;
}
