// The registry as the manager's windows use it: the store of platform/win behind a class with typed
// values, one key open at a time.
//
//   TORVRegistry registry;                                   // the current user's keys
//   if (registry.OpenKey(kORVFormDispositionKey, false)) {
//       const int32_t width = registry.ReadInteger(u"ConfigMainFRM.Width");
//   }
//
// - OpenKey takes a path beginning with "\" from the root, any other from the current key; the key
//   opened becomes the current key, and CurrentPath its full path. Keys are asked for with the
//   rights given at construction (OpenKeyReadOnly asks for reading only).
// - Reading a value that is missing, or of another type than the call reads, throws
//   ERegistryException (ReadString of a missing value gives ""); so does a write that fails. Callers
//   that must not stop catch it.
// - Value names come in the order they were first written, subkey names ordered by name.
// - Numbers are REG_DWORD, booleans REG_DWORD 1 or 0 (any non-zero number reads as true), texts
//   REG_SZ (REG_EXPAND_SZ reads as it is stored, unexpanded), bytes REG_BINARY.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <stdexcept>

#include "WinRegistry.h"

// The manager's keys, below either root.
inline constexpr char16_t kORVRegistryKey[] = u"SOFTWARE\\Vorn\\Flowline\\ORV\\2.3";
inline constexpr char16_t kORVOptionsKey[] = u"SOFTWARE\\Vorn\\Flowline\\ORV\\2.3\\Options";
inline constexpr char16_t kORVFormDispositionKey[] = u"SOFTWARE\\Vorn\\Flowline\\ORV\\2.3\\FormDisposition";
inline constexpr char16_t kORVInstallKey[] = u"SOFTWARE\\Vorn\\Flowline\\ORV\\2.3\\Install";
inline constexpr char16_t kORVLoginInformationKey[] = u"SOFTWARE\\Vorn\\Flowline\\ORV\\2.3\\LoginInformation";
inline constexpr char16_t kORVAdminDatabaseKey[] = u"SOFTWARE\\Vorn\\Flowline\\ORV\\2.3\\AdminDatabase";

class ERegistryException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TORVRegistry {
public:
    explicit TORVRegistry(orvwin::PredefinedKey root = orvwin::HKEY_CURRENT_USER,
                          orvwin::REGSAM access = orvwin::KEY_ALL_ACCESS);
    virtual ~TORVRegistry() = default;
    TORVRegistry(const TORVRegistry&) = delete;
    TORVRegistry& operator=(const TORVRegistry&) = delete;

    orvwin::PredefinedKey RootKey() const { return root_; }
    orvwin::REGSAM Access() const { return access_; }
    // The full path of the current key, without a leading "\"; "" while none is open.
    const QString& CurrentPath() const { return currentPath_; }

    // With `canCreate` and a non-empty path, a missing key is created with the keys on its way.
    // False, the current key unchanged, when the key is missing or the rights are refused.
    bool OpenKey(const QString& key, bool canCreate);
    bool OpenKeyReadOnly(const QString& key);
    void CloseKey();

    bool KeyExists(const QString& key) const;
    bool ValueExists(const QString& name) const;
    // The type of a value (REG_SZ, REG_DWORD, ...), nullopt when it is missing.
    std::optional<uint32_t> ValueType(const QString& name) const;
    QStringList GetValueNames() const;
    QStringList GetKeyNames() const;

    int32_t ReadInteger(const QString& name) const;
    bool ReadBool(const QString& name) const;
    QString ReadString(const QString& name) const;
    // A REG_BINARY value, whole.
    QByteArray ReadBinaryData(const QString& name) const;

    void WriteInteger(const QString& name, int32_t value);
    void WriteBool(const QString& name, bool value);
    void WriteString(const QString& name, const QString& value);
    void WriteBinaryData(const QString& name, const QByteArray& data);

    bool DeleteValue(const QString& name);
    // Deletes the key with everything below it.
    bool DeleteKey(const QString& key);

private:
    bool Open(const QString& key, bool canCreate, orvwin::REGSAM access);
    // The key that a relative path starts from, and the path without a leading "\".
    const orvwin::HKEY& BaseOf(const QString& key, QString& path) const;
    orvwin::LSTATUS ReadRaw(const QString& name, uint32_t& type, QByteArray& data) const;
    void WriteRaw(const QString& name, uint32_t type, const QByteArray& data);

    orvwin::PredefinedKey root_;
    orvwin::HKEY rootKey_;
    orvwin::REGSAM access_;
    orvwin::HKEY current_;
    QString currentPath_;
};

// The machine's keys, opened with the rights to read, to create subkeys and to set values: an
// ordinary user, who may not change the machine's keys, cannot open them this way.
class TLocalMachineRegistry : public TORVRegistry {
public:
    static constexpr orvwin::REGSAM kOpenRights =
        orvwin::KEY_QUERY_VALUE | orvwin::KEY_ENUMERATE_SUB_KEYS | orvwin::KEY_CREATE_SUB_KEY | orvwin::KEY_SET_VALUE;

    TLocalMachineRegistry() : TORVRegistry(orvwin::HKEY_LOCAL_MACHINE, kOpenRights) {}
};

// The folder of the help: "Path" of the machine's Install key, else the program's folder, followed
// by "/Documentation/". A "\" in the stored path reads as "/".
QString GetDocumentationPath();
