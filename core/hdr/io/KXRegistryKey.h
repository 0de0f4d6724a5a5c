// One open key of the registry store, with its values of the types string (1), expandable string (2),
// binary (3), 32-bit number (4, and 5 big-endian) and string list (7). Handles are shared: copies of
// a key refer to one open key, which closes with the last of them.
//
// Operations answer false on failure and leave their output unchanged; nothing throws.
#pragma once

#include <cstdint>
#include <vector>

#include "KXBlob.h"
#include "KXString.h"
#include "WinRegistry.h"

class KXRegistryKey {
public:
    // Read access and the rights to create subkeys and to set values.
    static constexpr orvwin::REGSAM defaultAccess =
        orvwin::KEY_READ | orvwin::KEY_CREATE_SUB_KEY | orvwin::KEY_SET_VALUE;

    // Lists the subkeys of a key by name.
    class KXRegistryKeyItr {
    public:
        KXRegistryKeyItr() = default;
        // The next subkey's name into keyName; false after the last one, and for a key that cannot
        // be read any more.
        bool FetchNext();
        const KXString& keyName() const noexcept { return keyName_; }
        // The subkey last fetched, opened; closed when it cannot be opened with that access.
        KXRegistryKey GetRegKey(orvwin::REGSAM access = defaultAccess) const;

    private:
        friend class KXRegistryKey;
        explicit KXRegistryKeyItr(const orvwin::HKEY& key) : key_(key) {}

        orvwin::HKEY key_;
        uint32_t index_ = 0;
        KXString keyName_;
    };

    KXRegistryKey() noexcept = default;
    // A failure leaves the key closed.
    KXRegistryKey(const orvwin::HKEY& parent, const KXString& name, orvwin::REGSAM access = defaultAccess);
    ~KXRegistryKey();
    KXRegistryKey(const KXRegistryKey&) = default;
    KXRegistryKey& operator=(const KXRegistryKey&) = default;

    bool Open(const orvwin::HKEY& parent, const KXString& name, orvwin::REGSAM access = defaultAccess);
    // Opens `name` under the parent given before.
    bool ReOpen(const KXString& name, orvwin::REGSAM access = defaultAccess);
    // False when the key was not open.
    bool Close();
    const orvwin::HKEY& key() const noexcept { return key_; }

    // Creates the subkey, or opens it when it exists, with the default access.
    bool CreateSubKey(const KXString& name, KXRegistryKey& out) const;
    // With `recursive`, the subkey goes with everything below it; without, only a subkey that has
    // no subkeys of its own.
    bool DeleteSubKey(const KXString& name, bool recursive) const;
    bool DelValue(const KXString& name) const;

    // Each is true only for a value of its types: strings 1 and 2 (not expanded), numbers 4 and 5,
    // binary 3, string lists 7. A string list ends at its first empty string; its strings are
    // appended to the vector.
    bool GetValue(const KXString& name, KXString& text) const;
    bool GetValue(const KXString& name, int32_t& number) const;
    bool GetValue(const KXString& name, KXBlob& data) const;
    bool GetValue(const KXString& name, std::vector<KXString>& texts) const;

    bool SetValue(const KXString& name, const KXString& text, bool expandable = false) const;
    bool SetValue(const KXString& name, int32_t number) const;
    bool SetValue(const KXString& name, const KXBlob& data) const;
    bool SetValue(const KXString& name, const std::vector<KXString>& texts) const;

    bool GetEnumKeyItr(KXRegistryKeyItr& itr) const;

protected:
    // The raw value and its type.
    bool GetValue(const KXString& name, std::vector<uint8_t>& data, uint32_t& type) const;
    bool SetValue(const KXString& name, const uint8_t* data, uint32_t type, uint32_t size) const;

private:
    orvwin::HKEY key_;
    orvwin::HKEY parent_;
};
