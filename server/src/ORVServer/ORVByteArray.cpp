/*
 * Lends a view of the bytes in a caller's VARIANT array, valid only while that array lives, and
 * builds new byte arrays from raw memory.
 */
#include "ORVServer/ORVByteArray.h"

#include <cstring>
#include <limits>

#include "OleAuto.h"

bool ORVByteArrayOf(const VARIANT& value, std::span<const uint8_t>& bytes) {
    bytes = {};
    if (value.vt != (VT_ARRAY | VT_UI1) || !value.parray) {
        return false;
    }
    const SAFEARRAY& array = *value.parray;
    if (array.cDims != 1 || array.cbElements != 1 || !array.rgsabound) {
        return false;
    }
    const int64_t lower = array.rgsabound[0].lLbound;
    const int64_t count = array.rgsabound[0].cElements;
    // Worked out in 64 bits so it cannot overflow: a lower bound of 2147483647 with two elements
    // gives 2147483648 and is refused, while an empty zero-based array gives -1 and passes.
    const int64_t upper = lower + count - 1;
    if (upper > std::numeric_limits<int32_t>::max() || upper < std::numeric_limits<int32_t>::min()) {
        return false;
    }
    if (count > 0 && !array.pvData) {
        return false;
    }
    bytes = std::span<const uint8_t>(static_cast<const uint8_t*>(array.pvData), static_cast<size_t>(count));
    return true;
}

// Needs size <= capacity, as size bytes are copied; if the array cannot be made, parray is null.
orvcom::Variant ORVNewByteArray(const unsigned char* bytes, int32_t size, int32_t capacity) {
    orvcom::Variant buffer;
    buffer.vt = VT_ARRAY | VT_UI1;
    buffer.parray = SafeArrayCreateVector(VT_UI1, 0, static_cast<uint32_t>(capacity));
    if (buffer.parray && size > 0) {
        void* data = nullptr;
        SafeArrayAccessData(buffer.parray, &data);
        std::memcpy(data, bytes, static_cast<size_t>(size));
        SafeArrayUnaccessData(buffer.parray);
    }
    return buffer;
}
