/*
 * Keeps one growable byte frame and streams typed values into and out of it. The block opens with
 * kHeaderSize bytes of header; position_ and both sizes count from the block's start, so the
 * payload begins at kHeaderSize. Writes and reads share position_, so a frame just written must be
 * rewound with MoveToPos before it is read. Values are stored without type tags, so they have to
 * be read in the order they were written. A short scalar read or a bad count sets readFailed_,
 * which MoveToPos and Clear reset.
 */
#include "KXSocketBuffer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "KMMemoryPool.h"
#include "KXDateEx.h"
#include "KXDateTime.h"
#include "KXDateTimeEx.h"
#include "KXDuration.h"
#include "KXException.h"

namespace {

// Takes 64 bits so that a caller's sum past 32 bits is refused here instead of wrapping to a small
// block.
unsigned char* NewBlock(uint64_t size) {
    if (size > KXSocketBuffer::kMaxBlockSize) {
        throw KXException(KXString(u"KXSocketBuffer: a frame cannot pass 4 GB"), false);
    }
    return static_cast<unsigned char*>(KMMemoryPool::New(static_cast<size_t>(size)));
}

}  // namespace

KXSocketBuffer::KXSocketBuffer(uint32_t initialSize, GiveReallocStats* stats)
    : stats_(stats), block_(NewBlock(uint64_t{initialSize} + kHeaderSize)) {
    SetSizeAllocated(initialSize + kHeaderSize);
    SetSizeUsed(kHeaderSize);
}

KXSocketBuffer::~KXSocketBuffer() {
    KMMemoryPool::Delete(block_);
}

uint32_t KXSocketBuffer::Word(uint32_t offset) const noexcept {
    // Copied bytewise because an offset need not be aligned for a uint32_t.
    uint32_t value;
    std::memcpy(&value, block_ + offset, sizeof value);
    return value;
}

void KXSocketBuffer::SetWord(uint32_t offset, uint32_t value) noexcept {
    std::memcpy(block_ + offset, &value, sizeof value);
}

// Without a percentage the new size is twice the sum of the old size and the need: 100 allocated
// and 20 needed give 240, plus the header. A percentage of 80 gives 120 * 100 / 80 = 150 instead.
void KXSocketBuffer::Realloc(uint32_t needed) {
    const uint64_t base = uint64_t{SizeAllocated()} + needed;
    uint64_t growth = 2 * base;
    if (stats_) {
        if (const int32_t percentage = stats_->GetGrowthPercentage(); percentage > 0) {
            growth = base * 100 / static_cast<uint32_t>(percentage);
        }
    }
    // Above 100 percent the rule would give less than the write needs.
    const uint64_t required = uint64_t{position_} + needed;
    uint64_t size = std::max(growth + kHeaderSize, required);
    // Only the surplus is cut to the limit; a write that itself needs more goes on to NewBlock and
    // throws.
    if (size > kMaxBlockSize && required <= kMaxBlockSize) {
        size = kMaxBlockSize;
    }
    // Allocated before the old block is freed, so a throw leaves the buffer as it was.
    unsigned char* block = NewBlock(size);
    std::memcpy(block, block_, SizeUsed());
    KMMemoryPool::Delete(block_);
    block_ = block;
    SetSizeAllocated(static_cast<uint32_t>(size));
}

// Drops the content instead of copying it. The size counts the header, unlike the constructor's
// initialSize.
void KXSocketBuffer::ReplaceBlock(uint32_t size) {
    unsigned char* block = NewBlock(size);
    KMMemoryPool::Delete(block_);
    block_ = block;
    SetSizeAllocated(size);
    SetSizeUsed(kHeaderSize);
    position_ = kHeaderSize;
}

void KXSocketBuffer::Write(const void* bytes, uint32_t length) {
    if (length == 0) {
        return;
    }
    // The bytes may lie in this very block, which Realloc moves.
    const auto* from = static_cast<const unsigned char*>(bytes);
    // Kept as an offset, since the pointer would dangle once Realloc frees the old block.
    const bool inside = from >= block_ && from < block_ + SizeAllocated();
    const size_t offset = inside ? static_cast<size_t>(from - block_) : 0;
    if (SizeAllocated() - position_ < length) {
        Realloc(length);
        if (inside) {
            from = block_ + offset;
        }
    }
    std::memmove(block_ + position_, from, length);
    position_ += length;
    // A write after MoveToPos overwrites bytes in the middle; the used size grows only when the
    // write passes its end.
    if (position_ > SizeUsed()) {
        SetSizeUsed(position_);
    }
}

void KXSocketBuffer::Write(const KXSocketBuffer& other) {
    Write(other.block_ + kHeaderSize, other.GetLength());
}

// Hands out what is left when less than length remains, and tells so by the returned count, not by
// readFailed_.
uint32_t KXSocketBuffer::Read(void* destination, uint32_t length) {
    const uint32_t n = std::min(length, Remaining());
    if (n > 0) {
        std::memcpy(destination, block_ + position_, n);
        position_ += n;
    }
    return n;
}

void KXSocketBuffer::WriteScalar(const void* value, uint32_t size) {
    Write(value, size);
}

// All or nothing: a short read yields zero and moves to the end, so the leftover bytes are not
// taken for a later value.
void KXSocketBuffer::ReadScalar(void* value, uint32_t size) {
    if (Remaining() < size) {
        std::memset(value, 0, size);
        position_ = std::max(position_, SizeUsed());
        readFailed_ = true;
        return;
    }
    std::memcpy(value, block_ + position_, size);
    position_ += size;
}

// Limits a count to the items the remaining bytes can hold, so callers may allocate and copy by it
// unchecked. With 7 bytes left and itemSize 2, a count of 10 becomes 3. itemSize must not be 0.
uint32_t KXSocketBuffer::ReadCount(uint32_t itemSize) {
    int32_t count = 0;
    Read4(&count);
    if (count < 0) {
        readFailed_ = true;
        return 0;
    }
    const uint32_t items = Remaining() / itemSize;
    if (static_cast<uint32_t>(count) > items) {
        readFailed_ = true;
        return items;
    }
    return static_cast<uint32_t>(count);
}

KXSocketBuffer& KXSocketBuffer::operator>>(KXDouble& value) {
    double d;
    *this >> d;
    value = d;
    return *this;
}

KXSocketBuffer& KXSocketBuffer::operator<<(const KXString& text) {
    const uint32_t n = text.Length();
    // Half the signed range, so that n * 2 below cannot wrap.
    if (n > static_cast<uint32_t>(INT32_MAX) / 2) {
        throw KXException(KXString(u"KXSocketBuffer: a frame cannot pass 4 GB"), false);
    }
    const int32_t count = static_cast<int32_t>(n);
    Write4(&count);
    Write(text.c_str(), n * 2);
    return *this;
}

KXSocketBuffer& KXSocketBuffer::operator>>(KXString& text) {
    const uint32_t n = ReadCount(2);
    if (n == 0) {
        text.Clear();
        return *this;
    }
    // The units lie unaligned in the block.
    std::u16string units(n, u'\0');
    std::memcpy(units.data(), block_ + position_, size_t{n} * 2);
    position_ += 2 * n;
    text.Assign(units.data(), n);
    return *this;
}

KXSocketBuffer& KXSocketBuffer::operator<<(const KXBlob& blob) {
    const uint32_t n = blob.GetLength();
    if (n > static_cast<uint32_t>(INT32_MAX)) {
        throw KXException(KXString(u"KXSocketBuffer: a frame cannot pass 4 GB"), false);
    }
    const int32_t count = static_cast<int32_t>(n);
    Write4(&count);
    Write(blob.GetDataP(), n);
    return *this;
}

KXSocketBuffer& KXSocketBuffer::operator>>(KXBlob& blob) {
    const uint32_t n = ReadCount(1);
    blob = KXBlob(n, block_ + position_);
    position_ += n;
    return *this;
}

KXSocketBuffer& KXSocketBuffer::operator<<(const KXDateEx& date) {
    const int32_t value = date.AsInt();
    Write4(&value);
    return *this;
}

KXSocketBuffer& KXSocketBuffer::operator>>(KXDateEx& date) {
    int32_t value = 0;
    Read4(&value);
    date.FromInt(value);
    return *this;
}

KXSocketBuffer& KXSocketBuffer::operator<<(const KXTimeEx& time) {
    const int32_t value = time.AsInt();
    Write4(&value);
    return *this;
}

KXSocketBuffer& KXSocketBuffer::operator>>(KXTimeEx& time) {
    // Null stands for a failure of this read only. The flag may be set already, as by a count cut
    // short in ReadCount, while good bytes still follow.
    const bool failedBefore = readFailed_;
    int32_t value = 0;
    Read4(&value);
    time = readFailed_ && !failedBefore ? KXTimeEx::null : KXTimeEx(value);
    return *this;
}

KXSocketBuffer& KXSocketBuffer::operator<<(const KXDateTime& t) {
    int32_t value = 0;
    // Checked before the write, so a time that does not fit leaves no bytes behind.
    if (!t.GetTime32(value)) {
        throw KXDateException(t);
    }
    Write4(&value);
    return *this;
}

KXSocketBuffer& KXSocketBuffer::operator>>(KXDateTime& t) {
    int32_t value = 0;
    Read4(&value);
    t = KXDateTime(value);
    return *this;
}

KXSocketBuffer& KXSocketBuffer::operator<<(const KXDateTimeEx& t) {
    const int64_t packed = t.AsInt64();
    // The low half goes first: 0x0000000500000007 is written as 7, then 5.
    const int32_t time = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(packed)));
    const int32_t date = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(packed) >> 32));
    Write4(&time);
    Write4(&date);
    return *this;
}

KXSocketBuffer& KXSocketBuffer::operator>>(KXDateTimeEx& t) {
    const bool failedBefore = readFailed_;
    // Unsigned, because a negative low half would be sign-extended and overwrite the date when the
    // halves are joined.
    uint32_t time = 0;
    uint32_t date = 0;
    Read4(&time);
    Read4(&date);
    t = readFailed_ && !failedBefore ? KXDateTimeEx::null
                                     : KXDateTimeEx(static_cast<int64_t>(uint64_t{date} << 32 | time));
    return *this;
}

KXSocketBuffer& KXSocketBuffer::operator<<(const KXDurationEx& duration) {
    const int32_t unit = duration.GetUnit();
    const int32_t value = duration.GetDuration();
    Write4(&unit);
    Write4(&value);
    return *this;
}

KXSocketBuffer& KXSocketBuffer::operator>>(KXDurationEx& duration) {
    const bool failedBefore = readFailed_;
    uint32_t unit = 0;
    int32_t value = 0;
    Read4(&unit);
    Read4(&value);
    // The smallest 32-bit number is no duration's value.
    if ((readFailed_ && !failedBefore) || value == INT32_MIN) {
        readFailed_ = true;
        duration = KXDurationEx::invalid_;
        return *this;
    }
    duration.FromInt64(static_cast<int64_t>(uint64_t{static_cast<uint32_t>(value)} << 32 | unit));
    return *this;
}

// The offset counts from the payload's start. The sum is made in 64 bits, so a huge offset stops
// at the used end instead of wrapping.
void KXSocketBuffer::MoveToPos(uint32_t offset) noexcept {
    position_ = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{offset} + kHeaderSize, SizeUsed()));
    readFailed_ = false;
}

// Keeps the block and its allocated size for the next frame.
void KXSocketBuffer::Clear() noexcept {
    position_ = kHeaderSize;
    SetSizeUsed(kHeaderSize);
    readFailed_ = false;
}
