// The registry as a store of our own: keys and values in the Windows shape, kept in text files.
//
// Machine keys (HKEY_LOCAL_MACHINE) lie in `registry.txt` under $ORV_ETC, else /etc/orv23 when that
// folder exists, else the install prefix's etc/orv23; user keys (HKEY_CURRENT_USER) in
// `registry.txt` under $XDG_CONFIG_HOME/orv23, else ~/.config/orv23. Every change rewrites its file
// through a temporary file and a rename, under a file lock, so that several processes share a
// store and each sees the others' committed changes. Names compare without regard to case and keep
// the case they were written with. The functions mirror the Win32 registry calls and return the
// same codes.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvwin {

using LSTATUS = int32_t;
using REGSAM = uint32_t;

// Results, numbered as Windows numbers them.
inline constexpr LSTATUS ERROR_SUCCESS = 0;
inline constexpr LSTATUS ERROR_FILE_NOT_FOUND = 2;
inline constexpr LSTATUS ERROR_ACCESS_DENIED = 5;
inline constexpr LSTATUS ERROR_INVALID_HANDLE = 6;
inline constexpr LSTATUS ERROR_OUTOFMEMORY = 14;
inline constexpr LSTATUS ERROR_LOCK_VIOLATION = 33;  // another process kept the store locked
inline constexpr LSTATUS ERROR_INVALID_PARAMETER = 87;
inline constexpr LSTATUS ERROR_DISK_FULL = 112;
inline constexpr LSTATUS ERROR_BAD_PATHNAME = 161;
inline constexpr LSTATUS ERROR_MORE_DATA = 234;
inline constexpr LSTATUS ERROR_NO_MORE_ITEMS = 259;
inline constexpr LSTATUS ERROR_REGISTRY_CORRUPT = 1015;  // a store file that cannot be read as one
inline constexpr LSTATUS ERROR_REGISTRY_IO_FAILED = 1016;
inline constexpr LSTATUS ERROR_KEY_DELETED = 1018;

// Value types.
inline constexpr uint32_t REG_NONE = 0;
inline constexpr uint32_t REG_SZ = 1;
inline constexpr uint32_t REG_EXPAND_SZ = 2;
inline constexpr uint32_t REG_BINARY = 3;
inline constexpr uint32_t REG_DWORD = 4;
inline constexpr uint32_t REG_DWORD_BIG_ENDIAN = 5;
inline constexpr uint32_t REG_MULTI_SZ = 7;
inline constexpr uint32_t REG_QWORD = 11;

// Access rights of a key handle.
inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_NOTIFY = 0x0010;
inline constexpr REGSAM KEY_CREATE_LINK = 0x0020;
inline constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
inline constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
inline constexpr REGSAM READ_CONTROL = 0x00020000;
inline constexpr REGSAM MAXIMUM_ALLOWED = 0x02000000;
inline constexpr REGSAM KEY_READ = READ_CONTROL | KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY;
inline constexpr REGSAM KEY_WRITE = READ_CONTROL | KEY_SET_VALUE | KEY_CREATE_SUB_KEY;
inline constexpr REGSAM KEY_ALL_ACCESS = 0x000F003F;

inline constexpr uint32_t REG_OPTION_NON_VOLATILE = 0;
inline constexpr uint32_t REG_CREATED_NEW_KEY = 1;
inline constexpr uint32_t REG_OPENED_EXISTING_KEY = 2;

// Key names are at most this long (in UTF-16 units), value names at most kMaxValueNameLength, and
// keys nest at most kMaxKeyDepth deep.
inline constexpr size_t kMaxKeyNameLength = 255;
inline constexpr size_t kMaxValueNameLength = 16383;
inline constexpr size_t kMaxKeyDepth = 512;

enum class PredefinedKey : uint32_t { None = 0, CurrentUser = 0x80000001, LocalMachine = 0x80000002 };
inline constexpr PredefinedKey HKEY_CURRENT_USER = PredefinedKey::CurrentUser;
inline constexpr PredefinedKey HKEY_LOCAL_MACHINE = PredefinedKey::LocalMachine;

namespace detail {
struct OpenKey;
}

// A key handle. Copies share one open key, which closes with its last handle, so a handle is never
// closed twice; RegCloseKey clears the handle it is given.
class HKEY {
public:
    HKEY() noexcept = default;
    HKEY(std::nullptr_t) noexcept {}
    HKEY(PredefinedKey root) noexcept : root_(root) {}

    explicit operator bool() const noexcept { return root_ != PredefinedKey::None || open_; }
    friend bool operator==(const HKEY& a, const HKEY& b) noexcept {
        return a.root_ == b.root_ && a.open_ == b.open_;
    }
    friend bool operator==(const HKEY& a, std::nullptr_t) noexcept { return !a; }

private:
    friend struct HandleAccess;
    PredefinedKey root_ = PredefinedKey::None;
    std::shared_ptr<const detail::OpenKey> open_;
};

// Opens `subKey` (a path of names separated by '\'; null or empty for `parent` itself).
LSTATUS RegOpenKeyExW(const HKEY& parent, const char16_t* subKey, uint32_t options, REGSAM access,
                      HKEY* result);

// Opens `subKey`, creating it and the keys on its way when missing; `disposition` (may be null)
// says which. Only persistent keys exist (options REG_OPTION_NON_VOLATILE).
LSTATUS RegCreateKeyExW(const HKEY& parent, const char16_t* subKey, uint32_t options, REGSAM access,
                        HKEY* result, uint32_t* disposition);

// Clears the handle; ERROR_INVALID_HANDLE when it was already closed.
LSTATUS RegCloseKey(HKEY& key);

// Deletes a key that has no subkeys (ERROR_ACCESS_DENIED when it has some).
LSTATUS RegDeleteKeyW(const HKEY& parent, const char16_t* subKey);

// Deletes `subKey` with everything below it; with a null `subKey`, the subkeys and values of `key`.
LSTATUS RegDeleteTreeW(const HKEY& key, const char16_t* subKey);

// A null or empty name is the key's default value. `size` is in bytes: without `data` it receives
// the size of the value; with a buffer too small the result is ERROR_MORE_DATA and `size` the size
// needed.
LSTATUS RegQueryValueExW(const HKEY& key, const char16_t* name, uint32_t* type, uint8_t* data,
                         uint32_t* size);
LSTATUS RegSetValueExW(const HKEY& key, const char16_t* name, uint32_t type, const uint8_t* data,
                       uint32_t size);
LSTATUS RegDeleteValueW(const HKEY& key, const char16_t* name);

// The name of the subkey at `index`, subkeys ordered by name without regard to case.
// `nameLength` holds the buffer's size in units and receives the name's length without its NUL.
// ERROR_NO_MORE_ITEMS past the last one.
LSTATUS RegEnumKeyExW(const HKEY& key, uint32_t index, char16_t* name, uint32_t* nameLength);

// The value at `index`, values in the order they were first written. Any of `type`, `data` and
// `size` may be null.
LSTATUS RegEnumValueW(const HKEY& key, uint32_t index, char16_t* name, uint32_t* nameLength, uint32_t* type,
                      uint8_t* data, uint32_t* size);

// Counts and the longest lengths (names in units without NUL, data in bytes); any may be null.
LSTATUS RegQueryInfoKeyW(const HKEY& key, uint32_t* subKeys, uint32_t* maxSubKeyLength, uint32_t* values,
                         uint32_t* maxValueNameLength, uint32_t* maxValueLength);

// A read-only subtree served by code instead of a file, such as the operating system's time zones.
struct RegValueData {
    std::u16string name;
    uint32_t type = REG_NONE;
    std::vector<uint8_t> data;
};

struct RegKeyContent {
    std::vector<std::u16string> subKeys;
    std::vector<RegValueData> values;
};

class RegVirtualTree {
public:
    virtual ~RegVirtualTree() = default;
    // Fills `out` with the key at `path` below the mount point (empty: the mount point itself);
    // false when there is no such key. The names in `path` are spelt as this tree lists them.
    // Called from any thread, also from several at once.
    virtual bool ReadKey(const std::vector<std::u16string>& path, RegKeyContent& out) const = 0;
};

// Mounts `tree` at `path` under `root`, replacing a tree mounted there before; a null `tree`
// unmounts. The keys on the way to a mount point exist as far as reading goes; the subtree itself
// refuses every change with ERROR_ACCESS_DENIED, and so does deleting a key above it.
LSTATUS RegMountVirtualTree(PredefinedKey root, const char16_t* path,
                            std::shared_ptr<const RegVirtualTree> tree);

// Keeps the store in these folders from now on, in place of the ones the environment names
// (for tools and tests). Handles opened before keep their files.
void RegSetStoreFolders(const std::string& machineFolder, const std::string& userFolder);

// How long a writer waits for the others before its change fails with ERROR_LOCK_VIOLATION
// (a minute unless set; for tests). Writers wait in the kernel's queue for the lock.
void RegSetStoreLockWait(std::chrono::milliseconds limit);

// The file that holds the keys of `root`.
std::string RegStoreFile(PredefinedKey root);

// What went wrong with a store file in the last call of this thread that failed for it
// (ERROR_REGISTRY_CORRUPT, ERROR_REGISTRY_IO_FAILED, ...): file, line and reason.
std::string RegLastStoreProblem();

// A value of `keyPath` (`name` null: its default value) as the user keys hold it, else as the
// machine keys do: the user's registration of a class or setting comes before the machine's.
bool RegQueryUserOrMachineValue(const std::u16string& keyPath, const char16_t* name, uint32_t* type,
                                std::vector<uint8_t>* data);
// The same for a text (REG_SZ or REG_EXPAND_SZ, unexpanded, without its NULs at the end); none for
// a value of another type.
std::optional<std::u16string> RegQueryUserOrMachineText(const std::u16string& keyPath, const char16_t* name);

}  // namespace orvwin
