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
#include <cstring>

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

// Gathers the small pieces of a value or of a row and feeds them to the CRC in few steps, each step
// costing about as much as a piece of up to eight bytes: the value is the same as when every piece is
// fed on its own, since the state takes bytes one after the other whatever their grouping. The
// pieces reach the CRC at Flush, at Crc and when this ends.
class ORV_LIB_API ORVCrc64Gather {
public:
    explicit ORVCrc64Gather(ORVCrc64& crc) noexcept : crc_(crc) {}
    ~ORVCrc64Gather() { Flush(); }
    ORVCrc64Gather(const ORVCrc64Gather&) = delete;
    ORVCrc64Gather& operator=(const ORVCrc64Gather&) = delete;

    void Add(const void* bytes, size_t length) noexcept {
        if (length > sizeof buffer_ - used_) {
            AddBeyondRoom(bytes, length);
            return;
        }
        std::memcpy(buffer_ + used_, bytes, length);
        used_ += length;
    }
    void Flush() noexcept {
        if (used_ != 0) {
            crc_.Update(buffer_, used_);
            used_ = 0;
        }
    }
    // The CRC with every piece added so far, for a caller that feeds it directly before adding more.
    ORVCrc64& Crc() noexcept {
        Flush();
        return crc_;
    }

private:
    void AddBeyondRoom(const void* bytes, size_t length) noexcept;

    ORVCrc64& crc_;
    size_t used_ = 0;
    // A row of a business table fits.
    unsigned char buffer_[256];
};
