/*
 * Makes random GUIDs, writes them as text and reads them back through libuuid. FromUuid and ToUuid
 * translate between its byte sequence and the GUID's numeric fields, and each must stay the exact
 * reverse of the other. FromString assigns the object last, so refused text leaves it unchanged.
 */
#include "KXGuid.h"

#include <uuid/uuid.h>

#include <cstring>

namespace {

// uuid_t holds the three numbers big-endian, as the text reads; a GUID holds them as numbers.
KXGuid FromUuid(const uuid_t uuid) {
    KXGuid guid;
    // Shifting makes the result independent of the machine's byte order: bytes 01 02 03 04 give
    // 0x01020304.
    guid.Data1 = uint32_t{uuid[0]} << 24 | uint32_t{uuid[1]} << 16 | uint32_t{uuid[2]} << 8 | uuid[3];
    guid.Data2 = static_cast<uint16_t>(uuid[4] << 8 | uuid[5]);
    guid.Data3 = static_cast<uint16_t>(uuid[6] << 8 | uuid[7]);
    std::memcpy(guid.Data4, uuid + 8, 8);
    return guid;
}

void ToUuid(const KXGuid& guid, uuid_t uuid) {
    uuid[0] = static_cast<unsigned char>(guid.Data1 >> 24);
    uuid[1] = static_cast<unsigned char>(guid.Data1 >> 16);
    uuid[2] = static_cast<unsigned char>(guid.Data1 >> 8);
    uuid[3] = static_cast<unsigned char>(guid.Data1);
    uuid[4] = static_cast<unsigned char>(guid.Data2 >> 8);
    uuid[5] = static_cast<unsigned char>(guid.Data2);
    uuid[6] = static_cast<unsigned char>(guid.Data3 >> 8);
    uuid[7] = static_cast<unsigned char>(guid.Data3);
    std::memcpy(uuid + 8, guid.Data4, 8);
}

}  // namespace

void KXGuid::Generate() {
    uuid_t uuid;
    uuid_generate_random(uuid);
    *this = FromUuid(uuid);
}

std::u16string KXGuid::AsString() const {
    uuid_t uuid;
    ToUuid(*this, uuid);
    char text[37];
    uuid_unparse_lower(uuid, text);
    // The 37th character is the terminating zero, which stays out of the string.
    return std::u16string(text, text + 36);
}

bool KXGuid::FromString(const std::u16string& text) {
    if (text.size() != 36) {
        return false;
    }
    char narrow[37];
    for (size_t i = 0; i < 36; ++i) {
        // Narrowing drops the upper byte, so without this test U+0141 would pass as the digit A.
        if (text[i] > 0x7F) {
            return false;
        }
        narrow[i] = static_cast<char>(text[i]);
    }
    narrow[36] = 0;
    uuid_t uuid;
    if (uuid_parse(narrow, uuid) != 0) {
        return false;
    }
    *this = FromUuid(uuid);
    return true;
}

bool KXGuid::operator==(const KXGuid& other) const noexcept {
    return Data1 == other.Data1 && Data2 == other.Data2 && Data3 == other.Data3 &&
           std::memcmp(Data4, other.Data4, 8) == 0;
}
