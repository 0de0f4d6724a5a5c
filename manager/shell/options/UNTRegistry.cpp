/*
 * Wraps the registry calls in a class that holds one current key and reads and writes typed values
 * in it. BaseOf decides whether a path starts at the root or at the current key, and Open replaces
 * the current key only once the new one has opened. Typed reads share ReadRaw and typed writes
 * WriteRaw; both fail without a current key, so one has to be opened first. GetDocumentationPath
 * uses the class to find the help folder.
 */
#include "UNTRegistry.h"

#include <QByteArray>

#include "WinModulePath.h"

using namespace orvwin;

namespace {

// The pointer leads into the string's own buffer, so it holds only while `text` lives unchanged.
const char16_t* Wide(const QString& text) { return reinterpret_cast<const char16_t*>(text.utf16()); }

std::string Quoted(const QString& name) { return "'" + name.toStdString() + "'"; }

}  // namespace

TORVRegistry::TORVRegistry(PredefinedKey root, REGSAM access) : root_(root), rootKey_(root), access_(access) {}

// Returns a reference, not a copy, because Open compares its address with current_ to learn which
// base was taken. With no key open, a relative path starts at the root.
const HKEY& TORVRegistry::BaseOf(const QString& key, QString& path) const {
    const bool relative = !key.startsWith(u'\\');
    path = relative ? key : key.mid(1);
    return relative && current_ ? current_ : rootKey_;
}

bool TORVRegistry::Open(const QString& key, bool canCreate, REGSAM access) {
    QString path;
    const HKEY& base = BaseOf(key, path);
    const bool relative = &base == &current_;
    HKEY opened;
    // An empty path names the base key itself, so it is opened, not created, even with
    // `canCreate`.
    const LSTATUS status = canCreate && !path.isEmpty()
                               ? RegCreateKeyExW(base, Wide(path), REG_OPTION_NON_VOLATILE, access, &opened, nullptr)
                               : RegOpenKeyExW(base, Wide(path), 0, access, &opened);
    if (status != ERROR_SUCCESS) {
        return false;
    }
    // Trailing separators are dropped from the recorded path only; the key was opened with the
    // path as given.
    while (path.endsWith(u'\\')) {
        path.chop(1);
    }
    current_ = opened;
    // With "A" current, "B\" gives "A\B", while "\B" gives "B". An empty relative path opens the
    // same key again, perhaps with other rights, and leaves the recorded path alone.
    if (relative && !path.isEmpty()) {
        currentPath_ = currentPath_.isEmpty() ? path : currentPath_ + u'\\' + path;
    } else if (!relative) {
        currentPath_ = path;
    }
    return true;
}

bool TORVRegistry::OpenKey(const QString& key, bool canCreate) { return Open(key, canCreate, access_); }

bool TORVRegistry::OpenKeyReadOnly(const QString& key) { return Open(key, false, KEY_READ); }

void TORVRegistry::CloseKey() {
    if (current_) {
        RegCloseKey(current_);
    }
    currentPath_.clear();
}

bool TORVRegistry::KeyExists(const QString& key) const {
    QString path;
    const HKEY& base = BaseOf(key, path);
    HKEY probe;
    return RegOpenKeyExW(base, Wide(path), 0, KEY_QUERY_VALUE, &probe) == ERROR_SUCCESS;
}

// Asks for the size first, then for the data, and starts over when the value grew in between.
// `type` and `data` are to be used only on ERROR_SUCCESS.
LSTATUS TORVRegistry::ReadRaw(const QString& name, uint32_t& type, QByteArray& data) const {
    if (!current_) {
        return ERROR_INVALID_HANDLE;
    }
    for (;;) {
        uint32_t size = 0;
        if (const LSTATUS status = RegQueryValueExW(current_, Wide(name), &type, nullptr, &size)) {
            return status;
        }
        data.resize(static_cast<qsizetype>(size));
        const LSTATUS status =
            RegQueryValueExW(current_, Wide(name), &type, reinterpret_cast<uint8_t*>(data.data()), &size);
        if (status != ERROR_MORE_DATA) {  // another process may have made it longer meanwhile
            data.resize(static_cast<qsizetype>(size));
            return status;
        }
    }
}

// True for a value of any type, so a typed read that follows can still throw.
bool TORVRegistry::ValueExists(const QString& name) const { return ValueType(name).has_value(); }

std::optional<uint32_t> TORVRegistry::ValueType(const QString& name) const {
    uint32_t type = REG_NONE;
    if (!current_ || RegQueryValueExW(current_, Wide(name), &type, nullptr, nullptr) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    return type;
}

QStringList TORVRegistry::GetValueNames() const {
    QStringList names;
    if (!current_) {
        return names;
    }
    uint32_t longest = 0;
    if (RegQueryInfoKeyW(current_, nullptr, nullptr, nullptr, &longest, nullptr) != ERROR_SUCCESS) {
        return names;
    }
    std::u16string buffer(longest + 1, u'\0');
    for (uint32_t index = 0;; ++index) {
        // Set again for each name: the call takes the room in the buffer and gives back the length
        // of the name.
        uint32_t length = static_cast<uint32_t>(buffer.size());
        const LSTATUS status = RegEnumValueW(current_, index, buffer.data(), &length, nullptr, nullptr, nullptr);
        if (status == ERROR_MORE_DATA) {
            buffer.resize(buffer.size() * 2);
            // Undoes the loop's ++index, so that the same name is read again into the larger
            // buffer. At index 0 the unsigned value wraps round and the increment brings it back
            // to 0.
            --index;
            continue;
        }
        if (status != ERROR_SUCCESS) {
            return names;
        }
        names.append(QString::fromUtf16(buffer.data(), length));
    }
}

QStringList TORVRegistry::GetKeyNames() const {
    QStringList names;
    if (!current_) {
        return names;
    }
    // Sized for the longest name a key can have, so there is no retry as in GetValueNames; any
    // failure, the end of the keys included, ends the list.
    std::u16string buffer(kMaxKeyNameLength + 1, u'\0');
    for (uint32_t index = 0;; ++index) {
        uint32_t length = static_cast<uint32_t>(buffer.size());
        if (RegEnumKeyExW(current_, index, buffer.data(), &length) != ERROR_SUCCESS) {
            return names;
        }
        names.append(QString::fromUtf16(buffer.data(), length));
    }
}

int32_t TORVRegistry::ReadInteger(const QString& name) const {
    uint32_t type = REG_NONE;
    QByteArray data;
    if (ReadRaw(name, type, data) != ERROR_SUCCESS) {
        throw ERegistryException("Failed to get data for " + Quoted(name));
    }
    if (type != REG_DWORD || data.size() != 4) {
        throw ERegistryException("Invalid data type for " + Quoted(name));
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.constData());
    // The lowest byte comes first: 2C 01 00 00 gives 0x2C + 0x01 * 256 = 300. The top byte is made
    // unsigned before its shift, since its high bit would not fit a signed int.
    return static_cast<int32_t>(bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24);
}

bool TORVRegistry::ReadBool(const QString& name) const { return ReadInteger(name) != 0; }

QString TORVRegistry::ReadString(const QString& name) const {
    uint32_t type = REG_NONE;
    QByteArray data;
    const LSTATUS status = ReadRaw(name, type, data);
    // Checked before the general failure, so only a missing value reads as empty. With no key open
    // the status is another one, and the read throws.
    if (status == ERROR_FILE_NOT_FOUND) {
        return QString();
    }
    if (status != ERROR_SUCCESS) {
        throw ERegistryException("Failed to get data for " + Quoted(name));
    }
    if ((type != REG_SZ && type != REG_EXPAND_SZ) || data.size() % 2 != 0) {
        throw ERegistryException("Invalid data type for " + Quoted(name));
    }
    QString text(reinterpret_cast<const QChar*>(data.constData()), data.size() / 2);
    // The stored text may end with one NUL, several or none; those at the end are all cut.
    while (text.endsWith(QChar(u'\0'))) {
        text.chop(1);
    }
    return text;
}

QByteArray TORVRegistry::ReadBinaryData(const QString& name) const {
    uint32_t type = REG_NONE;
    QByteArray data;
    if (ReadRaw(name, type, data) != ERROR_SUCCESS) {
        throw ERegistryException("Failed to get data for " + Quoted(name));
    }
    if (type != REG_BINARY) {
        throw ERegistryException("Invalid data type for " + Quoted(name));
    }
    return data;
}

void TORVRegistry::WriteRaw(const QString& name, uint32_t type, const QByteArray& data) {
    if (!current_ || RegSetValueExW(current_, Wide(name), type, reinterpret_cast<const uint8_t*>(data.constData()),
                                    static_cast<uint32_t>(data.size())) != ERROR_SUCCESS) {
        throw ERegistryException("Failed to set data for " + Quoted(name));
    }
}

void TORVRegistry::WriteInteger(const QString& name, int32_t value) {
    const auto bits = static_cast<uint32_t>(value);
    // The reverse of ReadInteger: -1 becomes four FF bytes.
    const char bytes[4] = {static_cast<char>(bits & 0xFF), static_cast<char>(bits >> 8 & 0xFF),
                           static_cast<char>(bits >> 16 & 0xFF), static_cast<char>(bits >> 24 & 0xFF)};
    WriteRaw(name, REG_DWORD, QByteArray(bytes, 4));
}

void TORVRegistry::WriteBool(const QString& name, bool value) { WriteInteger(name, value ? 1 : 0); }

void TORVRegistry::WriteString(const QString& name, const QString& value) {
    // Stored with its terminating NUL, as the platform's readers expect.
    WriteRaw(name, REG_SZ,
             QByteArray(reinterpret_cast<const char*>(value.utf16()), (value.size() + 1) * 2));
}

void TORVRegistry::WriteBinaryData(const QString& name, const QByteArray& data) { WriteRaw(name, REG_BINARY, data); }

bool TORVRegistry::DeleteValue(const QString& name) {
    return current_ && RegDeleteValueW(current_, Wide(name)) == ERROR_SUCCESS;
}

bool TORVRegistry::DeleteKey(const QString& key) {
    QString path;
    const HKEY& base = BaseOf(key, path);
    // An empty path, which would name the root or the current key itself, is refused.
    return !path.isEmpty() && RegDeleteTreeW(base, Wide(path)) == ERROR_SUCCESS;
}

QString GetDocumentationPath() {
    QString folder;
    {
        // Reading needs no rights to change the machine's keys, which ordinary users do not have.
        TLocalMachineRegistry registry;
        if (registry.OpenKeyReadOnly(QString::fromUtf16(kORVInstallKey))) {
            try {
                folder = registry.ReadString(QStringLiteral("Path"));
            } catch (const ERegistryException&) {
                folder.clear();  // a path of another type counts as none
            }
        }
    }
    // Separators are unified before the trailing ones are cut, so "D:\Help\" becomes "D:/Help" and
    // the result "D:/Help/Documentation/".
    folder.replace(u'\\', u'/');
    if (folder.isEmpty()) {
        folder = QString::fromStdString(orvwin::DirectoryOf(orvwin::ExecutablePath()));
    }
    while (folder.endsWith(u'/')) {
        folder.chop(1);
    }
    return folder + QStringLiteral("/Documentation/");
}
