// A byte array that is cheap to copy: copies share one counted buffer. Changes in place (Trunc, and
// ConcatMe within the capacity) are seen by every blob that shares the buffer; a change that needs a
// larger buffer gives the changed blob a buffer of its own.
//
// The counts are interlocked, so sharing blobs may be copied and dropped on different threads; the
// bytes are not guarded.
#pragma once

#include <atomic>
#include <cstdint>
#include <iosfwd>

#include "KXString.h"

class KXBlob {
public:
    constexpr KXBlob() noexcept : data_(glbEmptyBuffer.bytes) {}
    // A buffer of max(capacity, length) bytes; the first `length` bytes copied from data when it is
    // not null (else left as they come).
    KXBlob(uint32_t length, const void* data, uint32_t capacity);
    KXBlob(uint32_t length, const void* data) : KXBlob(length, data, length) {}
    KXBlob(const KXBlob& other) noexcept;
    KXBlob& operator=(const KXBlob& other) noexcept;
    ~KXBlob();

    uint32_t GetLength() const noexcept { return Head()->length; }
    uint32_t GetCapacity() const noexcept { return Head()->capacity; }
    const unsigned char* GetDataP() const noexcept { return data_; }
    unsigned char* GetDataP() noexcept { return data_; }

    // Length 0; the buffer stays.
    void Trunc() noexcept;
    // A buffer of its own with room for n bytes, unless the capacity suffices.
    void Reserve(uint32_t n);
    // Appends n bytes (left as they come when data is null). Beyond the capacity, the new buffer has
    // room for twice the new length, or 4 MB more than it from 8 MB on.
    void ConcatMe(uint32_t n, const void* data);
    // A new blob with exactly room for both; this one is unchanged.
    KXBlob Concat(uint32_t n, const void* data) const;

    // Bytes compared unsigned: -1 or 1 at the first difference; with a common start, this length minus
    // the other's.
    int Compare(const KXBlob& other) const noexcept;
    bool operator<(const KXBlob& other) const noexcept { return Compare(other) < 0; }
    bool operator==(const KXBlob& other) const noexcept { return Compare(other) == 0; }

    // Two upper-case hexadecimal digits per byte, high nibble first; no separators.
    KXString AsString() const;
    // Reads that form, skipping line feeds. Anything else (lower-case digits, an odd count of digits,
    // another character) gives the empty blob and false.
    static KXBlob FromString(const KXString& text, bool* success = nullptr);

    static const KXBlob empty;

private:
    struct Header {
        std::atomic<int32_t> shareCount;
        uint32_t length;
        uint32_t capacity;
    };
    static_assert(sizeof(Header) == 12);
    // The buffer of every empty blob: never counted, never freed.
    struct EmptyBuffer {
        Header head;
        unsigned char bytes[4];
    };
    static EmptyBuffer glbEmptyBuffer;

    Header* Head() const noexcept { return reinterpret_cast<Header*>(data_) - 1; }
    static unsigned char* NewBuffer(uint32_t length, uint32_t capacity);
    static void Release(unsigned char* data) noexcept;

    unsigned char* data_;
};

// Blob(length), for diagnostics.
std::wostream& operator<<(std::wostream& stream, const KXBlob& blob);
