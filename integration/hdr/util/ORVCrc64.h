// The library's CRC-64: object and key checksums and the values the net-change CRC files keep between
// runs, so the bytes fed and the values produced are a file format.
//
//   ORVCrc64 crc;                       // 0xFFFFFFFF00000000
//   crc.Update("abc", 3);
//   uint64_t value = crc.GetValue();    // 0xFB8B813AF90B68FD
//
// - The ECMA-182 polynomial 0x42F0E1EBA9EA3693, most significant bit first (not reflected); the
//   state starts with its high 32 bits set and its low 32 bits clear, and has no final XOR.
// - Each byte b: state = (state << 8) ^ table[(state >> 56) ^ b].
#pragma once

#include <cstddef>
#include <cstdint>

#include "ORVLibExport.h"

class ORV_LIB_API ORVCrc64 {
public:
    static constexpr uint64_t kStart = 0xFFFFFFFF00000000ULL;
    static constexpr uint64_t kPolynomial = 0x42F0E1EBA9EA3693ULL;

    ORVCrc64() noexcept = default;
    // Goes on from a state that GetValue answered.
    explicit ORVCrc64(uint64_t state) noexcept : state_(state) {}

    void Update(const void* bytes, size_t length) noexcept;
    // The value unchanged, without a final XOR.
    uint64_t GetValue() const noexcept { return state_; }
    uint32_t GetLow() const noexcept { return static_cast<uint32_t>(state_); }
    uint32_t GetHigh() const noexcept { return static_cast<uint32_t>(state_ >> 32); }

private:
    uint64_t state_ = kStart;
};
