/*
 * Wraps one registry handle together with the parent it was opened from, which ReOpen uses to open
 * another name in the same place. Values travel through two raw methods, GetValue and SetValue on
 * bytes plus a type; the typed overloads check the type and convert to or from the stored byte
 * layout. Failures come back as false, without the system's error code. The iterator from
 * GetEnumKeyItr walks the subkeys by index and can open the one it stands on.
 */
#include "KXRegistryKey.h"

#include <algorithm>
#include <cstring>

using namespace orvwin;

namespace {

// Strings are stored as UTF-16 with their NUL.
std::vector<uint8_t> BytesOf(const char16_t* units, size_t count) {
    std::vector<uint8_t> bytes(count * sizeof(char16_t));
    std::memcpy(bytes.data(), units, bytes.size());
    return bytes;
}

// The UTF-16 units of stored string data, an odd last byte dropped.
std::u16string UnitsOf(const std::vector<uint8_t>& data) {
    std::u16string units(data.size() / sizeof(char16_t), u'\0');
    std::memcpy(units.data(), data.data(), units.size() * sizeof(char16_t));
    return units;
}

}  // namespace

bool KXRegistryKey::KXRegistryKeyItr::FetchNext() {
    if (!key_) {
        return false;
    }
    char16_t name[kMaxKeyNameLength + 1];
    // Counts the NUL on the way in and leaves it out on the way back, so it has to be set afresh
    // for every call.
    uint32_t length = kMaxKeyNameLength + 1;
    if (RegEnumKeyExW(key_, index_, name, &length) != ERROR_SUCCESS) {
        // No more subkeys, or a key that went away: either way the walk is over.
        return false;
    }
    ++index_;
    keyName_.Assign(name, length);
    if (length == 0) {
        keyName_.Clear();
    }
    return true;
}

// Opens the subkey named by the last successful FetchNext, so call that first.
KXRegistryKey KXRegistryKey::KXRegistryKeyItr::GetRegKey(REGSAM access) const {
    return KXRegistryKey(key_, keyName_, access);
}

// A failed Open is not reported from here; callers who need the answer should call Open
// themselves.
KXRegistryKey::KXRegistryKey(const HKEY& parent, const KXString& name, REGSAM access) {
    Open(parent, name, access);
}

KXRegistryKey::~KXRegistryKey() {
    Close();
}

bool KXRegistryKey::Open(const HKEY& parent, const KXString& name, REGSAM access) {
    parent_ = parent;
    Close();
    return RegOpenKeyExW(parent_, name.c_str(), 0, access, &key_) == ERROR_SUCCESS;
}

bool KXRegistryKey::ReOpen(const KXString& name, REGSAM access) {
    // Open takes the parent by reference and assigns parent_, so it is handed a copy instead of
    // the member itself.
    const HKEY parent = parent_;
    return Open(parent, name, access);
}

// False also means that there was nothing to close.
bool KXRegistryKey::Close() {
    if (!key_) {
        return false;
    }
    return RegCloseKey(key_) == ERROR_SUCCESS;
}

bool KXRegistryKey::CreateSubKey(const KXString& name, KXRegistryKey& out) const {
    if (!key_) {
        return false;
    }
    // A local handle, so that out keeps its state when the call fails.
    HKEY created;
    if (RegCreateKeyExW(key_, name.c_str(), REG_OPTION_NON_VOLATILE, defaultAccess, &created, nullptr) !=
        ERROR_SUCCESS) {
        return false;
    }
    out.key_ = created;
    // With this key as its parent, out can later ReOpen a sibling of the new subkey.
    out.parent_ = key_;
    return true;
}

// Without recursive, a subkey that has subkeys of its own is refused by RegDeleteKeyW.
bool KXRegistryKey::DeleteSubKey(const KXString& name, bool recursive) const {
    if (!key_) {
        return false;
    }
    // The whole tree goes in one change of the store.
    return (recursive ? RegDeleteTreeW(key_, name.c_str()) : RegDeleteKeyW(key_, name.c_str())) ==
           ERROR_SUCCESS;
}

bool KXRegistryKey::DelValue(const KXString& name) const {
    return key_ && RegDeleteValueW(key_, name.c_str()) == ERROR_SUCCESS;
}

// Asks for the size, then reads, and starts over as long as the value has outgrown the buffer. On
// failure data and type may already have been changed, so look at them only after true.
bool KXRegistryKey::GetValue(const KXString& name, std::vector<uint8_t>& data, uint32_t& type) const {
    if (!key_) {
        return false;
    }
    // The value may grow between asking for its size and reading it.
    for (;;) {
        uint32_t size = 0;
        if (RegQueryValueExW(key_, name.c_str(), &type, nullptr, &size) != ERROR_SUCCESS) {
            return false;
        }
        data.resize(size);
        // An empty value is complete here. The data pointer of an empty vector may be null, and a
        // null buffer only asks for the size again.
        if (size == 0) {
            return true;
        }
        const LSTATUS status = RegQueryValueExW(key_, name.c_str(), &type, data.data(), &size);
        if (status == ERROR_SUCCESS) {
            // The value may also have shrunk since its size was asked.
            data.resize(size);
            return true;
        }
        if (status != ERROR_MORE_DATA) {
            return false;
        }
    }
}

bool KXRegistryKey::SetValue(const KXString& name, const uint8_t* data, uint32_t type, uint32_t size) const {
    return key_ && RegSetValueExW(key_, name.c_str(), type, data, size) == ERROR_SUCCESS;
}

// An expandable text is returned as stored, with its variables not replaced. The output is left
// alone on failure.
bool KXRegistryKey::GetValue(const KXString& name, KXString& text) const {
    std::vector<uint8_t> data;
    uint32_t type = REG_NONE;
    if (!GetValue(name, data, type) || (type != REG_SZ && type != REG_EXPAND_SZ)) {
        return false;
    }
    const std::u16string units = UnitsOf(data);
    text = KXString(units);  // up to the first NUL
    return true;
}

bool KXRegistryKey::GetValue(const KXString& name, int32_t& number) const {
    std::vector<uint8_t> data;
    uint32_t type = REG_NONE;
    if (!GetValue(name, data, type) || (type != REG_DWORD && type != REG_DWORD_BIG_ENDIAN) ||
        data.size() < 4) {
        return false;
    }
    uint32_t bits = 0;
    for (int i = 0; i < 4; ++i) {
        // The first byte is the lowest for REG_DWORD and the highest for the big-endian type: 01
        // 02 00 00 reads as 0x00000201 in one and 0x01020000 in the other.
        const int shift = type == REG_DWORD ? 8 * i : 8 * (3 - i);
        bits |= uint32_t{data[i]} << shift;
    }
    number = static_cast<int32_t>(bits);
    return true;
}

bool KXRegistryKey::GetValue(const KXString& name, KXBlob& blob) const {
    std::vector<uint8_t> data;
    uint32_t type = REG_NONE;
    if (!GetValue(name, data, type) || type != REG_BINARY) {
        return false;
    }
    blob = KXBlob(static_cast<uint32_t>(data.size()), data.data());
    return true;
}

// Appends to texts without clearing it. The units a, NUL, b, c, NUL, NUL give "a" (0 to 1) and
// "bc" (2 to 4); at 5 the text is empty and the walk stops.
bool KXRegistryKey::GetValue(const KXString& name, std::vector<KXString>& texts) const {
    std::vector<uint8_t> data;
    uint32_t type = REG_NONE;
    if (!GetValue(name, data, type) || type != REG_MULTI_SZ) {
        return false;
    }
    const std::u16string units = UnitsOf(data);
    size_t start = 0;
    while (start < units.size()) {
        // Without a closing NUL find gives npos, and the minimum lets the last text run to the end
        // of the data.
        const size_t end = std::min(units.find(u'\0', start), units.size());
        if (end == start) {
            break;  // the empty string ends the list
        }
        KXString text;
        text.Assign(units.c_str() + start, static_cast<uint32_t>(end - start));
        texts.push_back(text);
        start = end + 1;
    }
    return true;
}

bool KXRegistryKey::SetValue(const KXString& name, const KXString& text, bool expandable) const {
    // The extra unit is the NUL, which belongs to the stored size: "ab" takes 6 bytes.
    const std::vector<uint8_t> bytes = BytesOf(text.c_str(), text.Length() + 1);
    return SetValue(name, bytes.data(), expandable ? REG_EXPAND_SZ : REG_SZ,
                    static_cast<uint32_t>(bytes.size()));
}

bool KXRegistryKey::SetValue(const KXString& name, int32_t number) const {
    const auto bits = static_cast<uint32_t>(number);
    // Lowest byte first whatever the machine's own order, as the reader expects: -2 is stored as
    // FE FF FF FF.
    const uint8_t bytes[4] = {static_cast<uint8_t>(bits), static_cast<uint8_t>(bits >> 8),
                              static_cast<uint8_t>(bits >> 16), static_cast<uint8_t>(bits >> 24)};
    return SetValue(name, bytes, REG_DWORD, 4);
}

bool KXRegistryKey::SetValue(const KXString& name, const KXBlob& data) const {
    return SetValue(name, data.GetDataP(), REG_BINARY, data.GetLength());
}

// An empty text ends the list for the reader, so {"a", "", "b"} comes back as "a" alone. An empty
// list is stored as a single NUL.
bool KXRegistryKey::SetValue(const KXString& name, const std::vector<KXString>& texts) const {
    std::u16string units;
    for (const KXString& text : texts) {
        units.append(text.c_str(), text.Length());
        units += u'\0';
    }
    units += u'\0';
    const std::vector<uint8_t> bytes = BytesOf(units.data(), units.size());
    return SetValue(name, bytes.data(), REG_MULTI_SZ, static_cast<uint32_t>(bytes.size()));
}

// The iterator works on this key's own handle, so keep the key open during the walk.
bool KXRegistryKey::GetEnumKeyItr(KXRegistryKeyItr& itr) const {
    if (!key_) {
        return false;
    }
    itr = KXRegistryKeyItr(key_);
    return true;
}
