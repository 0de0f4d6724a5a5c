/*
 * Implements a byte buffer whose copies share one heap block: an object holds just a pointer to
 * the bytes, and a header with share count, length and capacity lies directly in front of them.
 * Copying raises the count, and Release lowers it and frees the block with the last share. The
 * static empty buffer stays outside this counting. Lengths are 32 bits wide, so sums are formed in
 * 64 bits and pass CheckedLength before they are used.
 */
#include "KXBlob.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <ostream>
#include <stdexcept>
#include <utility>

#include "KXTextInternal.h"

constinit KXBlob::EmptyBuffer KXBlob::glbEmptyBuffer = {{1, 0, 0}, {}};
constinit const KXBlob KXBlob::empty;

namespace {

constexpr uint64_t kEightMegabytes = 8388608;
constexpr uint64_t kFourMegabytes = 4194304;

uint32_t CheckedLength(uint64_t n) {
    if (n > 0xFFFFFFFFu) {
        throw std::length_error("KXBlob: more than 4 GB");
    }
    return static_cast<uint32_t>(n);
}

}  // namespace

// Header and bytes are one allocation, and the returned address lies just past the header, which
// is why Release steps back by one Header. Capacity is raised to at least the length: length 10
// with capacity 0 gives room for 10. The count starts at 1 for the caller, and the bytes are left
// uninitialised.
unsigned char* KXBlob::NewBuffer(uint32_t length, uint32_t capacity) {
    void* block = ::operator new(sizeof(Header) + std::max(capacity, length));
    auto* head = new (block) Header{{1}, length, std::max(capacity, length)};
    return reinterpret_cast<unsigned char*>(head + 1);
}

void KXBlob::Release(unsigned char* data) noexcept {
    if (data == glbEmptyBuffer.bytes) {
        return;
    }
    Header* head = reinterpret_cast<Header*>(data) - 1;
    // An old value of 1 means this was the last share. The acquire-release order makes writes of
    // threads that gave up their shares earlier visible before the block is freed.
    if (head->shareCount.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        head->~Header();
        ::operator delete(head);
    }
}

// Null data with a length leaves the bytes unset; Concat and FromString use this and fill them
// afterwards.
KXBlob::KXBlob(uint32_t length, const void* data, uint32_t capacity) : data_(NewBuffer(length, capacity)) {
    if (data && length) {
        std::memcpy(data_, data, length);
    }
}

KXBlob::KXBlob(const KXBlob& other) noexcept : data_(other.data_) {
    if (data_ != glbEmptyBuffer.bytes) {
        // Relaxed order is enough, since the source holds a share that keeps the block alive
        // meanwhile.
        Head()->shareCount.fetch_add(1, std::memory_order_relaxed);
    }
}

KXBlob& KXBlob::operator=(const KXBlob& other) noexcept {
    if (data_ != other.data_) {
        KXBlob copy(other);
        std::swap(data_, copy.data_);
    }
    return *this;
}

KXBlob::~KXBlob() {
    Release(data_);
}

void KXBlob::Trunc() noexcept {
    // The static empty buffer is never written.
    if (GetLength()) {
        Head()->length = 0;
    }
}

void KXBlob::Reserve(uint32_t n) {
    if (GetCapacity() >= n) {
        return;
    }
    unsigned char* data = NewBuffer(GetLength(), n);
    std::memcpy(data, data_, GetLength());
    Release(std::exchange(data_, data));
}

void KXBlob::ConcatMe(uint32_t n, const void* data) {
    if (n == 0) {
        return;
    }
    const uint32_t length = GetLength();
    const uint32_t newLength = CheckedLength(uint64_t{length} + n);
    if (newLength <= GetCapacity()) {
        if (data) {
            std::memcpy(data_ + length, data, n);
        }
        Head()->length = newLength;
        return;
    }
    // Below 8388608 bytes the capacity doubles, from there on it gains 4194304: a new length of
    // 100 gets 200, one of 10000000 gets 14194304. The cap below keeps the result within 32 bits.
    const uint64_t capacity =
        newLength >= kEightMegabytes ? newLength + kFourMegabytes : 2 * uint64_t{newLength};
    unsigned char* grown =
        NewBuffer(newLength, static_cast<uint32_t>(std::min<uint64_t>(capacity, 0xFFFFFFFFu)));
    // Both copies come before the old share is released, so data may point into this blob's own
    // bytes.
    std::memcpy(grown, data_, length);
    if (data) {
        std::memcpy(grown + length, data, n);
    }
    Release(std::exchange(data_, grown));
}

KXBlob KXBlob::Concat(uint32_t n, const void* data) const {
    const uint32_t length = GetLength();
    KXBlob result(CheckedLength(uint64_t{length} + n), nullptr);
    std::memcpy(result.data_, data_, length);
    if (data && n) {
        std::memcpy(result.data_ + length, data, n);
    }
    return result;
}

// Compares the common length as unsigned bytes, then the lengths. A differing byte gives -1 or 1,
// but a tie gives the difference in length, so five bytes against their own first two give 3.
int KXBlob::Compare(const KXBlob& other) const noexcept {
    const uint32_t length = GetLength();
    const uint32_t otherLength = other.GetLength();
    const int order = std::memcmp(data_, other.data_, std::min(length, otherLength));
    if (order) {
        return order < 0 ? -1 : 1;
    }
    // The difference of the lengths, kept within int so that its sign stays right beyond 2 GB.
    const int64_t difference = int64_t{length} - int64_t{otherLength};
    return static_cast<int>(
        std::clamp<int64_t>(difference, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

KXString KXBlob::AsString() const {
    const uint32_t length = GetLength();
    KXStringWriter out(2 * size_t{length});
    char16_t* o = out.Room(2 * size_t{length});
    for (uint32_t i = 0; i < length; ++i) {
        o[2 * i] = u"0123456789ABCDEF"[data_[i] >> 4];
        o[2 * i + 1] = u"0123456789ABCDEF"[data_[i] & 15];
    }
    out.Advance(2 * size_t{length});
    return out.Finish();
}

// Reads what AsString writes, with line feeds allowed anywhere: "0A\n1B" has four digits and gives
// two bytes. Lower-case digits, other characters, an odd count and text without digits give an
// empty blob and a false success.
KXBlob KXBlob::FromString(const KXString& text, bool* success) {
    if (success) {
        *success = false;
    }
    const char16_t* units = text.c_str();
    const uint32_t n = text.Length();
    const uint32_t digits = n - static_cast<uint32_t>(std::count(units, units + n, u'\n'));
    if (digits == 0 || digits % 2) {
        return KXBlob();
    }
    KXBlob blob(digits / 2, nullptr);
    const char16_t* p = units;
    // Has no end check of its own: it is called at most once for each unit counted in digits, so a
    // unit other than a line feed is still ahead.
    auto nextDigit = [&]() -> int {
        while (*p == u'\n') {
            ++p;
        }
        const char16_t u = *p++;
        if (u >= u'0' && u <= u'9') {
            return u - u'0';
        }
        if (u >= u'A' && u <= u'F') {
            return u - u'A' + 10;
        }
        return -1;
    };
    for (uint32_t i = 0; i < digits / 2; ++i) {
        const int high = nextDigit();
        const int low = high < 0 ? -1 : nextDigit();
        if (low < 0) {
            return KXBlob();
        }
        blob.data_[i] = static_cast<unsigned char>(high << 4 | low);
    }
    if (success) {
        *success = true;
    }
    return blob;
}

std::wostream& operator<<(std::wostream& stream, const KXBlob& blob) {
    return stream << L"Blob(" << blob.GetLength() << L")";
}
