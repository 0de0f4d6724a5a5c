// A growable binary message laid out as the frame that KXSocket sends and receives:
//
//   offset 0  uint32 allocated size: bytes of the sender's block, header included
//   offset 4  uint32 used length: bytes of the frame, header included; at least 8
//   offset 8  the payload
//
// All fields and values are little-endian. The payload has no tags and no alignment: values follow
// one another as written. Integers and floating-point numbers take their own size (char and bool 1,
// short 2, int 4, 64-bit integers 8, float 4, double and KXDouble 8); a KXString is an int32 count of
// UTF-16 units followed by the units, without terminator; a KXBlob an int32 count of bytes followed
// by the bytes; a Streamable whatever it writes itself. Dates and times take their 32-bit numbers:
// KXDateEx, KXTimeEx and KXDateTime 4 bytes (a KXDateTime outside 1901-12-13 to 2038-01-19 has no
// such field and throws KXDateException), KXDateTimeEx its time then its date, KXDurationEx its
// unit then its value.
//
// Reading is bounded by the used length. A value cut off by the end of the frame reads as 0 (a
// string or blob keeps the whole units or bytes that are there), moves the position to the end and
// marks the buffer with ReadFailed, so that a truncated frame never yields a value made of garbage;
// a date, time or duration cut off reads as its null or invalid value.
//
// The block comes from the memory pools; a buffer is used by one thread at a time.
#pragma once

#include <bit>
#include <concepts>
#include <cstdint>
#include <type_traits>

#include "KXBlob.h"
#include "KXDouble.h"
#include "KXString.h"

static_assert(std::endian::native == std::endian::little, "frames are little-endian memory images");

class KXDateEx;
class KXDateTime;
class KXDateTimeEx;
class KXDurationEx;
class KXSocket;
class KXTimeEx;

namespace KXSocketBufferDetail {
// The numbers that travel as their own bytes; wchar_t has no size of the wire.
template <class T>
concept Scalar = std::is_arithmetic_v<T> && !std::same_as<T, wchar_t> && !std::same_as<T, long double> &&
                 (sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8);
}  // namespace KXSocketBufferDetail

class KXSocketBuffer {
public:
    static constexpr uint32_t kHeaderSize = 8;
    // The largest block a header can describe.
    static constexpr uint32_t kMaxBlockSize = 0xFFFFFFFF;

    // Decides how much a full buffer grows.
    class GiveReallocStats {
    public:
        virtual ~GiveReallocStats() = default;
        // The new block is (allocated size + bytes needed) x 100 / this percentage; 0 or less keeps
        // the default, which doubles.
        virtual int32_t GetGrowthPercentage() = 0;
    };

    // A value of the caller's that writes itself into a frame and reads itself back.
    class Streamable {
    public:
        virtual ~Streamable() = default;
        virtual void Write(KXSocketBuffer& buffer) const = 0;
        virtual void Read(KXSocketBuffer& buffer) = 0;
    };

    // A block of initialSize + 8 bytes with an empty payload. A size beyond what a header can
    // describe throws KXException.
    explicit KXSocketBuffer(uint32_t initialSize = 512, GiveReallocStats* stats = nullptr);
    KXSocketBuffer(const KXSocketBuffer&) = delete;
    KXSocketBuffer& operator=(const KXSocketBuffer&) = delete;
    virtual ~KXSocketBuffer();

    template <KXSocketBufferDetail::Scalar T>
    KXSocketBuffer& operator<<(T value) {
        if constexpr (std::same_as<T, bool>) {
            const unsigned char byte = value ? 1 : 0;
            Write1(&byte);
        } else {
            WriteScalar(&value, sizeof value);
        }
        return *this;
    }
    template <KXSocketBufferDetail::Scalar T>
    KXSocketBuffer& operator>>(T& value) {
        if constexpr (std::same_as<T, bool>) {
            // Any byte but 0 is true; the byte itself is never taken for a bool.
            unsigned char byte = 0;
            Read1(&byte);
            value = byte != 0;
        } else {
            ReadScalar(&value, sizeof value);
        }
        return *this;
    }
    KXSocketBuffer& operator<<(const KXDouble& value) { return *this << value.GetValue(); }
    KXSocketBuffer& operator>>(KXDouble& value);
    KXSocketBuffer& operator<<(const KXString& text);
    // A count beyond the frame is cut to the whole units that remain; a negative count reads as 0.
    KXSocketBuffer& operator>>(KXString& text);
    KXSocketBuffer& operator<<(const KXBlob& blob);
    KXSocketBuffer& operator>>(KXBlob& blob);
    KXSocketBuffer& operator<<(const KXDateEx& date);
    KXSocketBuffer& operator>>(KXDateEx& date);
    KXSocketBuffer& operator<<(const KXTimeEx& time);
    KXSocketBuffer& operator>>(KXTimeEx& time);
    KXSocketBuffer& operator<<(const KXDateTime& t);
    KXSocketBuffer& operator>>(KXDateTime& t);
    KXSocketBuffer& operator<<(const KXDateTimeEx& t);
    KXSocketBuffer& operator>>(KXDateTimeEx& t);
    KXSocketBuffer& operator<<(const KXDurationEx& duration);
    // A unit the table does not know reads as no unit.
    KXSocketBuffer& operator>>(KXDurationEx& duration);
    KXSocketBuffer& operator<<(const Streamable& value) {
        value.Write(*this);
        return *this;
    }
    KXSocketBuffer& operator>>(Streamable& value) {
        value.Read(*this);
        return *this;
    }

    // Raw bytes at the position. Read copies at most the bytes before the used length and returns
    // how many it copied.
    void Write(const void* bytes, uint32_t length);
    uint32_t Read(void* destination, uint32_t length);
    // Appends the other buffer's payload at the position; the buffer itself may be the other one.
    void Write(const KXSocketBuffer& other);

    // Positions and lengths count payload bytes, without the header.
    uint32_t GetPos() const noexcept { return position_ - kHeaderSize; }
    // Cut at the end of the payload; writing after it overwrites in place.
    void MoveToPos(uint32_t offset) noexcept;
    uint32_t GetLength() const noexcept { return SizeUsed() - kHeaderSize; }
    bool IsEmpty() const noexcept { return SizeUsed() == kHeaderSize; }
    bool EndOfStream() const noexcept { return position_ >= SizeUsed(); }
    // An empty payload; the block stays.
    void Clear() noexcept;
    void SetReallocStatsCallBack(GiveReallocStats* stats) noexcept { stats_ = stats; }

    // Whether a read since the last Clear, MoveToPos or receive found the frame cut short.
    bool ReadFailed() const noexcept { return readFailed_; }

protected:
    void Read1(void* value) { ReadScalar(value, 1); }
    void Read2(void* value) { ReadScalar(value, 2); }
    void Read4(void* value) { ReadScalar(value, 4); }
    void Read8(void* value) { ReadScalar(value, 8); }
    void Write1(const void* value) { Write(value, 1); }
    void Write2(const void* value) { Write(value, 2); }
    void Write4(const void* value) { Write(value, 4); }
    void Write8(const void* value) { Write(value, 8); }

    // A larger block that holds `needed` more bytes at the position.
    void Realloc(uint32_t needed);

    // The header words. The block is not aligned for them, so they are read and written as bytes.
    uint32_t SizeAllocated() const noexcept { return Word(0); }
    uint32_t SizeUsed() const noexcept { return Word(4); }
    void SetSizeAllocated(uint32_t size) noexcept { SetWord(0, size); }
    void SetSizeUsed(uint32_t size) noexcept { SetWord(4, size); }

private:
    friend class KXSocket;

    void WriteScalar(const void* value, uint32_t size);
    void ReadScalar(void* value, uint32_t size);
    // Reads an int32 count of items of `itemSize` bytes and cuts it to the items that remain.
    uint32_t ReadCount(uint32_t itemSize);
    uint32_t Remaining() const noexcept { return EndOfStream() ? 0 : SizeUsed() - position_; }
    uint32_t Word(uint32_t offset) const noexcept;
    void SetWord(uint32_t offset, uint32_t value) noexcept;
    // Gives up the block for a new one of `size` bytes whose contents do not matter.
    void ReplaceBlock(uint32_t size);
    unsigned char* Block() noexcept { return block_; }
    const unsigned char* Block() const noexcept { return block_; }

    GiveReallocStats* stats_;
    unsigned char* block_;
    uint32_t position_ = kHeaderSize;
    bool readFailed_ = false;
};
