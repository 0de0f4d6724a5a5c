/*
 * Allocates, measures, copies and frees BSTRs on the malloc heap. The allocating functions end in
 * one helper that works in bytes and lays out the count, the text and the closing NUL. Callers
 * hold a pointer to the text, 4 bytes into the block, so measuring and freeing step back over the
 * count first. Such a pointer must therefore come from these functions, not from a literal or
 * another allocator.
 */
#include <cstdlib>
#include <cstring>

#include "OleAuto.h"

namespace {

// Byte count in front, a NUL unit behind.
constexpr uint32_t kMaxBytes = 0xFFFFFFFFu - sizeof(uint32_t) - sizeof(OLECHAR);

uint32_t& ByteCount(BSTR s) {
    return *reinterpret_cast<uint32_t*>(reinterpret_cast<char*>(s) - sizeof(uint32_t));
}

BSTR AllocBytes(const void* data, uint32_t bytes) {
    if (bytes > kMaxBytes) {
        return nullptr;
    }
    // Rounded up so that an odd byte length still ends in a whole NUL unit.
    const size_t size = sizeof(uint32_t) + bytes + sizeof(OLECHAR) + (bytes & 1);
    // Three bytes of text take 4 + 3 + 2 + 1 = 10 bytes, the last three of them zero.
    char* block = static_cast<char*>(std::malloc(size));
    if (!block) {
        return nullptr;
    }
    std::memcpy(block, &bytes, sizeof(uint32_t));
    char* text = block + sizeof(uint32_t);
    if (data) {
        std::memcpy(text, data, bytes);
    } else {
        std::memset(text, 0, bytes);
    }
    std::memset(text + bytes, 0, sizeof(OLECHAR) + (bytes & 1));
    return reinterpret_cast<BSTR>(text);
}

uint32_t UnitsOf(const OLECHAR* psz) {
    uint32_t n = 0;
    while (psz[n] != 0) {
        ++n;
    }
    return n;
}

}  // namespace

BSTR SysAllocString(const OLECHAR* psz) {
    return psz ? SysAllocStringLen(psz, UnitsOf(psz)) : nullptr;
}

BSTR SysAllocStringLen(const OLECHAR* pch, uint32_t cch) {
    // Tested before the multiplication, which would wrap in 32 bits: 0x80000000 units would become
    // 0 bytes.
    if (cch > kMaxBytes / sizeof(OLECHAR)) {
        return nullptr;
    }
    return AllocBytes(pch, cch * static_cast<uint32_t>(sizeof(OLECHAR)));
}

BSTR SysAllocStringByteLen(const char* psz, uint32_t len) {
    return AllocBytes(psz, len);
}

bool SysReAllocString(BSTR* pbstr, const OLECHAR* psz) {
    // A null source gives an allocated string of length 0 here, not a null BSTR as SysAllocString
    // does.
    return pbstr && SysReAllocStringLen(pbstr, psz, psz ? UnitsOf(psz) : 0);
}

bool SysReAllocStringLen(BSTR* pbstr, const OLECHAR* psz, uint32_t len) {
    if (!pbstr) {
        return false;
    }
    // The source may lie inside the string being replaced.
    BSTR fresh = SysAllocStringLen(psz, len);
    if (!fresh) {
        return false;
    }
    SysFreeString(*pbstr);
    *pbstr = fresh;
    return true;
}

void SysFreeString(BSTR bstr) {
    if (bstr) {
        std::free(reinterpret_cast<char*>(bstr) - sizeof(uint32_t));
    }
}

uint32_t SysStringLen(BSTR bstr) {
    // An odd byte count rounds down, so 3 bytes count as 1 unit.
    return bstr ? ByteCount(bstr) / sizeof(OLECHAR) : 0;
}

uint32_t SysStringByteLen(BSTR bstr) {
    return bstr ? ByteCount(bstr) : 0;
}

BSTR orvcom::CopyBstr(BSTR s) {
    return s ? SysAllocStringByteLen(reinterpret_cast<const char*>(s), SysStringByteLen(s)) : nullptr;
}
