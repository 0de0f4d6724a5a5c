// Typed binary images: a byte buffer with separate read and write positions (KXBinaryStreamBuf), its
// in-memory form that grows in chunks (KXMemoryBuffer), and a writer and reader of values over it
// (KXBinaryStream) that puts a 32-bit type tag in front of each value and checks it on reading.
//
// The byte layout is the format of the buffers that the server's processes exchange, kept byte for
// byte: values are their little-endian memory images, 32-bit integers take 4 bytes, strings are an
// int32 count of UTF-16 units followed by the units, without terminator. In a typed stream each value
// is preceded by its int32 tag (11 for strings). There is no header and no end marker.
//
// Reading is checked: a value cut off by the end of the data throws "KXBinaryStream Get EOF", a tag
// other than the expected one "Wrong type"; so a truncated image is never read as a valid one.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

#include "KXException.h"
#include "KXString.h"
#include "KXVector.h"

static_assert(std::endian::native == std::endian::little, "binary images are little-endian memory images");

class KXBinaryStreamBuf {
public:
    enum Direction { FromBegin = 0, FromEnd = 1, FromCurrent = 2 };

    KXBinaryStreamBuf() = default;
    // Copying a buffer copies nothing.
    KXBinaryStreamBuf(const KXBinaryStreamBuf&) noexcept {}
    KXBinaryStreamBuf& operator=(const KXBinaryStreamBuf&) noexcept { return *this; }
    virtual ~KXBinaryStreamBuf() = default;

    // Writes count bytes (zeros for null data) at the put position; returns how many were written.
    virtual uint32_t Put(const void* data, uint32_t count) = 0;
    virtual uint32_t TellP() const = 0;
    // The new put position, from the origin; any other direction keeps the position.
    virtual uint32_t SeekP(int32_t offset, Direction direction) = 0;
    // Reads up to count bytes at the get position; returns how many were read.
    virtual uint32_t Get(void* data, uint32_t count) = 0;
    virtual uint32_t TellG() const = 0;
    virtual uint32_t SeekG(int32_t offset, Direction direction) = 0;
    // Empties the buffer.
    virtual void Clear() = 0;
    // Cuts the data at the put position.
    virtual void ClearEnd() = 0;
    virtual uint32_t Size() const = 0;
    // The data as one block, or null when there is none.
    virtual const void* GetBuffer() const = 0;
    virtual bool EndOfFile() const = 0;
};

// Data in chunks of a fixed size, so that appending never moves what was written.
class KXMemoryBuffer : public KXBinaryStreamBuf {
public:
    static constexpr uint32_t kDefaultChunkSize = 1024;

    // Empty; a chunk size of 0 means the default.
    explicit KXMemoryBuffer(uint32_t chunkSize = kDefaultChunkSize);
    // A copy of `length` bytes of data, in one chunk of that size (the third argument is not used);
    // null data gives an empty buffer with that chunk size.
    KXMemoryBuffer(const void* data, uint32_t length, uint32_t chunkSize = kDefaultChunkSize);
    KXMemoryBuffer(const KXMemoryBuffer&) = delete;
    KXMemoryBuffer& operator=(const KXMemoryBuffer&) = delete;
    ~KXMemoryBuffer() override;

    // Never short, unless the data would pass 4 GB.
    uint32_t Put(const void* data, uint32_t count) override;
    uint32_t TellP() const override { return putPos_; }
    // Beyond the data, the gap is filled with zeros. A position before the beginning throws.
    uint32_t SeekP(int32_t offset, Direction direction) override;
    uint32_t Get(void* data, uint32_t count) override;
    uint32_t TellG() const override { return getPos_; }
    // Beyond the data: the end of the data; before the beginning: the end of the data too.
    uint32_t SeekG(int32_t offset, Direction direction) override;
    void Clear() override;
    void ClearEnd() override;
    uint32_t Size() const override { return size_; }
    // The single chunk itself, or a copy of all data valid until the next GetBuffer, Clear or the
    // buffer's end.
    const void* GetBuffer() const override;
    bool EndOfFile() const override { return getPos_ >= size_; }

    // Replaces the data by a copy of `length` bytes, in chunks of chunkSize (of the length when 0);
    // null data empties the buffer.
    virtual void SetBuffer(const void* data, uint32_t length, uint32_t chunkSize = 0);

    uint32_t GetChunkSize() const noexcept { return chunkSize_; }
    uint32_t GetChunkCount() const noexcept { return chunks_.size(); }

private:
    // The position that a seek asks for, or -1 outside 0 to 4 GB.
    int64_t Target(int32_t offset, Direction direction, uint32_t current) const;
    void FreeCopy() const;

    KXPointerVector<unsigned char*> chunks_;
    mutable unsigned char* copy_ = nullptr;
    uint32_t chunkSize_;
    uint32_t size_ = 0;
    uint32_t getPos_ = 0;
    uint32_t putPos_ = 0;
};

class KXBinaryStream {
public:
    // The type tags. The system writes its 32-bit integers with TypeInt (indexes, type codes) and
    // TypeLong (integer values), and its strings with TypeWString; strings are read with any of the
    // three string tags.
    enum DataType : int32_t {
        TypeBool = 0,
        TypeChar = 1,
        TypeInt = 2,
        TypeUInt = 3,
        TypeShort = 4,
        TypeUShort = 5,
        TypeLong = 6,
        TypeULong = 7,
        TypeFloat = 8,
        TypeDouble = 9,
        TypeInt64 = 10,
        TypeWString = 11,
        TypeStdWString = 12,
        TypeKXString = 13,
        TypeUInt64 = 14,
    };

    // Over the caller's buffer, which it does not free.
    explicit KXBinaryStream(KXBinaryStreamBuf& buffer, bool typed = true) noexcept
        : owns_(false), typed_(typed), buffer_(&buffer) {}
    KXBinaryStream(KXBinaryStreamBuf* buffer, bool owns, bool typed) noexcept
        : owns_(owns), typed_(typed), buffer_(buffer) {}
    // Over a new memory buffer of its own.
    explicit KXBinaryStream(bool typed = true);
    KXBinaryStream(const KXBinaryStream&) = delete;
    KXBinaryStream& operator=(const KXBinaryStream&) = delete;
    ~KXBinaryStream();

    // Raw bytes, without tags or checks.
    uint32_t Put(const void* data, uint32_t count) { return buffer_->Put(data, count); }
    uint32_t Get(void* data, uint32_t count) { return buffer_->Get(data, count); }
    uint32_t TellP() const { return buffer_->TellP(); }
    uint32_t TellG() const { return buffer_->TellG(); }
    uint32_t SeekP(int32_t offset, KXBinaryStreamBuf::Direction direction) {
        return buffer_->SeekP(offset, direction);
    }
    uint32_t SeekG(int32_t offset, KXBinaryStreamBuf::Direction direction) {
        return buffer_->SeekG(offset, direction);
    }
    void Clear() { buffer_->Clear(); }
    void ClearEnd() { buffer_->ClearEnd(); }
    uint32_t Size() const { return buffer_->Size(); }
    const void* GetBuffer() const { return buffer_->GetBuffer(); }
    bool EndOfFile() const { return buffer_->EndOfFile(); }
    bool IsTyped() const noexcept { return typed_; }

    // Throw "KXBinaryStream Put EOF" or "KXBinaryStream Get EOF" when fewer bytes move than asked.
    void SafePut(const void* data, uint32_t count);
    void SafeGet(void* data, uint32_t count);
    // Typed: writes the tag. Raw: nothing.
    void PutType(DataType tag);
    // Typed: reads a tag (a tag cut off by the end of the data throws Get EOF). Raw: the expected
    // tag, without reading.
    DataType GetType(DataType expected);
    // Bytes left to read.
    uint32_t Remaining() const { return Size() > TellG() ? Size() - TellG() : 0; }

    static KXException Exception(const char16_t* text);

private:
    bool owns_;
    bool typed_;
    KXBinaryStreamBuf* buffer_;
};

namespace KXBinaryStreamDetail {
template <class T>
constexpr bool kNoTag = false;
// The tag of each scalar type; other types are written only with an explicit tag.
template <class T>
constexpr KXBinaryStream::DataType TagOf() {
    if constexpr (std::is_same_v<T, bool>) {
        return KXBinaryStream::TypeBool;
    } else if constexpr (std::is_same_v<T, char> || std::is_same_v<T, signed char> ||
                         std::is_same_v<T, unsigned char>) {
        return KXBinaryStream::TypeChar;
    } else if constexpr (std::is_same_v<T, int32_t>) {
        return KXBinaryStream::TypeInt;
    } else if constexpr (std::is_same_v<T, uint32_t>) {
        return KXBinaryStream::TypeUInt;
    } else if constexpr (std::is_same_v<T, int16_t>) {
        return KXBinaryStream::TypeShort;
    } else if constexpr (std::is_same_v<T, uint16_t>) {
        return KXBinaryStream::TypeUShort;
    } else if constexpr (std::is_same_v<T, float>) {
        return KXBinaryStream::TypeFloat;
    } else if constexpr (std::is_same_v<T, double>) {
        return KXBinaryStream::TypeDouble;
    } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T> && sizeof(T) == 8) {
        return KXBinaryStream::TypeInt64;
    } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T> && sizeof(T) == 8) {
        return KXBinaryStream::TypeUInt64;
    } else {
        static_assert(kNoTag<T>, "no type tag for this type: give one");
    }
}
template <class T>
concept Scalar = std::is_arithmetic_v<T>;
}  // namespace KXBinaryStreamDetail

// A scalar: its tag (typed streams), then its bytes. int32_t values that the system counts as longs
// are written with TypeLong.
template <KXBinaryStreamDetail::Scalar T>
KXBinaryStream& KXBinaryStream_Put(KXBinaryStream& stream, T value,
                                   KXBinaryStream::DataType tag = KXBinaryStreamDetail::TagOf<T>()) {
    stream.PutType(tag);
    stream.SafePut(&value, sizeof value);
    return stream;
}

// A scalar written with the same tag; another tag throws "Wrong type", a value cut off by the end of
// the data "KXBinaryStream Get EOF". A bool is one byte, and any byte other than 0 reads as true, so
// that a mutated or foreign image never gives a bool of another value.
template <KXBinaryStreamDetail::Scalar T>
KXBinaryStream& KXBinaryStream_Get(KXBinaryStream& stream, T& value,
                                   KXBinaryStream::DataType tag = KXBinaryStreamDetail::TagOf<T>()) {
    if (stream.GetType(tag) != tag) {
        throw KXBinaryStream::Exception(u"Wrong type");
    }
    if constexpr (std::is_same_v<T, bool>) {
        static_assert(sizeof(bool) == 1);
        unsigned char byte;
        stream.SafeGet(&byte, 1);
        value = byte != 0;
    } else {
        T read;
        stream.SafeGet(&read, sizeof read);
        value = read;
    }
    return stream;
}

// Strings: a null text is written as the empty string.
KXBinaryStream& KXBinaryStream_Put(KXBinaryStream& stream, const char16_t* text,
                                   KXBinaryStream::DataType tag = KXBinaryStream::TypeWString);
KXBinaryStream& KXBinaryStream_Put(KXBinaryStream& stream, const std::u16string& text,
                                   KXBinaryStream::DataType tag = KXBinaryStream::TypeWString);
KXBinaryStream& KXBinaryStream_Put(KXBinaryStream& stream, const KXString& text,
                                   KXBinaryStream::DataType tag = KXBinaryStream::TypeWString);

// A string read with a tag other than 11, 12 or 13 throws "Wrong type" (in a raw stream the caller's
// tag counts); a count that is negative or reaches beyond the data throws "KXBinaryStream Get EOF"
// before anything is stored.
//
// Into the caller's array of `capacity` units, terminated; a string that does not fit throws
// "KXBinaryStream string too long" and stores nothing.
KXBinaryStream& KXBinaryStream_Get(KXBinaryStream& stream, char16_t* text, uint32_t capacity,
                                   KXBinaryStream::DataType tag = KXBinaryStream::TypeWString);
// Into a new array (new[]), terminated; the caller's old array is freed (delete[]).
KXBinaryStream& KXBinaryStream_Get(KXBinaryStream& stream, char16_t*& text,
                                   KXBinaryStream::DataType tag = KXBinaryStream::TypeWString);
KXBinaryStream& KXBinaryStream_Get(KXBinaryStream& stream, std::u16string& text,
                                   KXBinaryStream::DataType tag = KXBinaryStream::TypeWString);
KXBinaryStream& KXBinaryStream_Get(KXBinaryStream& stream, KXString& text,
                                   KXBinaryStream::DataType tag = KXBinaryStream::TypeWString);
