/*
 * Keeps bytes in a memory buffer made of equal chunks and writes and reads strings through a
 * stream. A string is stored as an optional type tag, a 4-byte count of UTF-16 units and the units
 * without a terminator. Whether tags are present is a setting of the stream and is not recorded in
 * the data, so writer and reader must agree on it. The reading functions check the tag and the
 * count before they allocate or copy, and problems are reported by throwing.
 */
#include "KXBinaryStream.h"

#include <algorithm>
#include <limits>
#include <memory>

namespace {

constexpr uint64_t kMaxSize = std::numeric_limits<uint32_t>::max();

// The tags that string readers take.
bool IsStringTag(int32_t tag) {
    // Any of the three will do, so text written from one string type can be read into another.
    return tag == KXBinaryStream::TypeWString || tag == KXBinaryStream::TypeStdWString ||
           tag == KXBinaryStream::TypeKXString;
}

}  // namespace

// -------------------------------------------------------------------------------------------------
// Memory buffer

KXMemoryBuffer::KXMemoryBuffer(uint32_t chunkSize) : chunkSize_(chunkSize ? chunkSize : kDefaultChunkSize) {}

KXMemoryBuffer::KXMemoryBuffer(const void* data, uint32_t length, uint32_t chunkSize)
    : chunkSize_(chunkSize ? chunkSize : kDefaultChunkSize) {
    if (data) {
        SetBuffer(data, length, 0);
    }
}

KXMemoryBuffer::~KXMemoryBuffer() {
    Clear();
}

void KXMemoryBuffer::FreeCopy() const {
    delete[] copy_;
    copy_ = nullptr;
}

// Writes at the put position, over existing data or past its end, and returns the number of bytes
// written. Null data writes zeros, which SeekP uses to fill gaps.
uint32_t KXMemoryBuffer::Put(const void* data, uint32_t count) {
    // The data never passes 4 GB: what would lie beyond is not written.
    count = static_cast<uint32_t>(std::min<uint64_t>(count, kMaxSize - putPos_));
    const auto* from = static_cast<const unsigned char*>(data);
    uint32_t left = count;
    while (left > 0) {
        // With chunks of 4, writing 5 bytes at position 6 puts 2 into chunk 1 at offset 2 and 3
        // into chunk 2.
        const uint32_t index = putPos_ / chunkSize_;
        const uint32_t offset = putPos_ % chunkSize_;
        // The put position never passes size_, so the index is at most one beyond the last chunk
        // and one new chunk is enough.
        if (index == chunks_.size()) {
            // The smart pointer owns the chunk until the vector holds it, so a throwing push_back
            // leaks nothing.
            std::unique_ptr<unsigned char[]> chunk(new unsigned char[chunkSize_]);
            chunks_.push_back(chunk.get());
            chunk.release();
        }
        const uint32_t n = std::min(left, chunkSize_ - offset);
        unsigned char* to = chunks_[index] + offset;
        if (from) {
            std::memcpy(to, from, n);
            from += n;
        } else {
            std::memset(to, 0, n);
        }
        putPos_ += n;
        left -= n;
        // Updated with each piece, so the size is right even if a later allocation throws; max
        // keeps overwriting from shrinking the data.
        size_ = std::max(size_, putPos_);
    }
    return count;
}

uint32_t KXMemoryBuffer::Get(void* data, uint32_t count) {
    // Cannot wrap, because SeekG and ClearEnd keep the get position within size_. At the end of
    // the data the result is 0.
    const uint32_t n = std::min(count, size_ - getPos_);
    auto* to = static_cast<unsigned char*>(data);
    uint32_t left = n;
    while (left > 0) {
        const uint32_t index = getPos_ / chunkSize_;
        const uint32_t offset = getPos_ % chunkSize_;
        const uint32_t step = std::min(left, chunkSize_ - offset);
        std::memcpy(to, chunks_[index] + offset, step);
        to += step;
        getPos_ += step;
        left -= step;
    }
    return n;
}

int64_t KXMemoryBuffer::Target(int32_t offset, Direction direction, uint32_t current) const {
    int64_t origin;
    switch (direction) {
        case FromBegin:
            origin = 0;
            break;
        case FromEnd:
            origin = size_;
            break;
        case FromCurrent:
            origin = current;
            break;
        default:
            return current;
    }
    // Computed in 64 bits, so neither a negative offset nor a large sum wraps. -1 stands for a
    // position that 32 bits cannot hold.
    const int64_t target = origin + offset;
    return target < 0 || target > static_cast<int64_t>(kMaxSize) ? -1 : target;
}

uint32_t KXMemoryBuffer::SeekG(int32_t offset, Direction direction) {
    const int64_t target = Target(offset, direction, getPos_);
    // A target outside the data on either side lands at the end: with 10 bytes, both -3 and 15
    // give 10.
    getPos_ = target < 0 ? size_ : static_cast<uint32_t>(std::min<int64_t>(target, size_));
    return getPos_;
}

uint32_t KXMemoryBuffer::SeekP(int32_t offset, Direction direction) {
    const int64_t target = Target(offset, direction, putPos_);
    if (target < 0) {
        throw KXBinaryStream::Exception(u"KXMemoryBuffer Seek before the beginning of the data");
    }
    const auto position = static_cast<uint32_t>(target);
    if (position > size_) {
        // Seeking to 15 in 10 bytes writes 5 zeros from position 10, so there are no unset bytes
        // between old and new data.
        putPos_ = size_;
        Put(nullptr, position - size_);
    }
    putPos_ = position;
    return putPos_;
}

void KXMemoryBuffer::Clear() {
    for (unsigned char* chunk : chunks_) {
        delete[] chunk;
    }
    chunks_.clear();
    FreeCopy();
    size_ = getPos_ = putPos_ = 0;
}

// Cuts the data off at the put position and frees the chunks that are no longer needed.
void KXMemoryBuffer::ClearEnd() {
    // Rounds up: with chunks of 4, position 8 keeps 2 chunks and position 9 keeps 3.
    const uint32_t keep = putPos_ / chunkSize_ + (putPos_ % chunkSize_ ? 1 : 0);
    while (chunks_.size() > keep) {
        delete[] chunks_.back();
        chunks_.pop_back();
    }
    size_ = putPos_;
    getPos_ = std::min(getPos_, size_);
}

// Returns the data as one block that the buffer still owns. A single chunk is handed out directly;
// several are joined in a copy that does not follow later writes and is freed by the next joining
// call or by Clear.
const void* KXMemoryBuffer::GetBuffer() const {
    if (chunks_.empty()) {
        return nullptr;
    }
    if (chunks_.size() == 1) {
        return chunks_[0];
    }
    FreeCopy();
    copy_ = new unsigned char[size_];
    uint32_t done = 0;
    for (uint32_t i = 0; done < size_; ++i) {
        const uint32_t n = std::min(chunkSize_, size_ - done);
        std::memcpy(copy_ + done, chunks_[i], n);
        done += n;
    }
    return copy_;
}

void KXMemoryBuffer::SetBuffer(const void* data, uint32_t length, uint32_t chunkSize) {
    // Has to come before chunkSize_ changes, since positions are split by that size. It also frees
    // the old chunks, so the data passed in must not point into this buffer.
    Clear();
    if (!data) {
        return;
    }
    // With no size given, the chunk is as long as the data, so GetBuffer can return it without
    // copying.
    chunkSize_ = chunkSize ? chunkSize : length ? length : kDefaultChunkSize;
    Put(data, length);
}

// -------------------------------------------------------------------------------------------------
// Stream

KXBinaryStream::KXBinaryStream(bool typed) : owns_(true), typed_(typed), buffer_(new KXMemoryBuffer) {}

KXBinaryStream::~KXBinaryStream() {
    if (owns_) {
        delete buffer_;
    }
}

KXException KXBinaryStream::Exception(const char16_t* text) {
    return KXException(KXString(text), false);
}

void KXBinaryStream::SafePut(const void* data, uint32_t count) {
    if (Put(data, count) != count) {
        throw Exception(u"KXBinaryStream Put EOF");
    }
}

void KXBinaryStream::SafeGet(void* data, uint32_t count) {
    if (Get(data, count) != count) {
        throw Exception(u"KXBinaryStream Get EOF");
    }
}

void KXBinaryStream::PutType(DataType tag) {
    if (typed_) {
        const int32_t value = tag;
        SafePut(&value, sizeof value);
    }
}

KXBinaryStream::DataType KXBinaryStream::GetType(DataType expected) {
    if (!typed_) {
        // An untyped stream has nothing to read, so the caller's own tag comes back and its check
        // passes.
        return expected;
    }
    int32_t tag;
    SafeGet(&tag, sizeof tag);
    return static_cast<DataType>(tag);
}

// -------------------------------------------------------------------------------------------------
// Strings

namespace {

void PutUnits(KXBinaryStream& stream, const char16_t* units, size_t n, KXBinaryStream::DataType tag) {
    // The limit is 2147483647 units, the largest count that fits the signed field and whose byte
    // length still fits 32 bits.
    if (n > kMaxSize / 2) {
        throw KXBinaryStream::Exception(u"KXBinaryStream Put EOF");
    }
    stream.PutType(tag);
    const int32_t count = static_cast<int32_t>(n);
    stream.SafePut(&count, sizeof count);
    stream.SafePut(units, static_cast<uint32_t>(n * 2));
}

// Checks the tag and reads the count of units, which the data must still hold.
uint32_t GetCount(KXBinaryStream& stream, KXBinaryStream::DataType tag) {
    if (!IsStringTag(stream.GetType(tag))) {
        throw KXBinaryStream::Exception(u"Wrong type");
    }
    int32_t count;
    stream.SafeGet(&count, sizeof count);
    // Checking against what is left stops a damaged count from causing a huge allocation in
    // GetUnits.
    if (count < 0 || static_cast<uint64_t>(count) * 2 > stream.Remaining()) {
        throw KXBinaryStream::Exception(u"KXBinaryStream Get EOF");
    }
    return static_cast<uint32_t>(count);
}

// Reads n units into a new terminated array.
std::unique_ptr<char16_t[]> GetUnits(KXBinaryStream& stream, uint32_t n) {
    std::unique_ptr<char16_t[]> units(new char16_t[n + 1]);
    stream.SafeGet(units.get(), n * 2);
    units[n] = 0;
    return units;
}

}  // namespace

KXBinaryStream& KXBinaryStream_Put(KXBinaryStream& stream, const char16_t* text,
                                   KXBinaryStream::DataType tag) {
    // A null pointer is written as an empty string, so reading it back gives an empty string and
    // not null.
    PutUnits(stream, text, text ? std::char_traits<char16_t>::length(text) : 0, tag);
    return stream;
}

KXBinaryStream& KXBinaryStream_Put(KXBinaryStream& stream, const std::u16string& text,
                                   KXBinaryStream::DataType tag) {
    PutUnits(stream, text.data(), text.size(), tag);
    return stream;
}

KXBinaryStream& KXBinaryStream_Put(KXBinaryStream& stream, const KXString& text,
                                   KXBinaryStream::DataType tag) {
    PutUnits(stream, text.c_str(), text.Length(), tag);
    return stream;
}

KXBinaryStream& KXBinaryStream_Get(KXBinaryStream& stream, char16_t* text, uint32_t capacity,
                                   KXBinaryStream::DataType tag) {
    const uint32_t n = GetCount(stream, tag);
    // The capacity includes the terminator, so 8 takes at most 7 units. A longer string throws
    // before text is touched, though its tag and count are already consumed.
    if (uint64_t{n} + 1 > capacity) {
        throw KXBinaryStream::Exception(u"KXBinaryStream string too long");
    }
    stream.SafeGet(text, n * 2);
    text[n] = 0;
    return stream;
}

KXBinaryStream& KXBinaryStream_Get(KXBinaryStream& stream, char16_t*& text, KXBinaryStream::DataType tag) {
    const uint32_t n = GetCount(stream, tag);
    std::unique_ptr<char16_t[]> units = GetUnits(stream, n);
    // The old array is freed only after the new one has been read, so a failed read leaves text as
    // it was. It must be null or come from new[], and the caller owns the new one.
    delete[] text;
    text = units.release();
    return stream;
}

KXBinaryStream& KXBinaryStream_Get(KXBinaryStream& stream, std::u16string& text,
                                   KXBinaryStream::DataType tag) {
    const uint32_t n = GetCount(stream, tag);
    // The temporary array lives until the end of the statement, long enough to be copied. Passing
    // n keeps zero units inside the text.
    text.assign(GetUnits(stream, n).get(), n);
    return stream;
}

KXBinaryStream& KXBinaryStream_Get(KXBinaryStream& stream, KXString& text, KXBinaryStream::DataType tag) {
    const uint32_t n = GetCount(stream, tag);
    text.Assign(GetUnits(stream, n).get(), n);
    return stream;
}
