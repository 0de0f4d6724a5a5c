/*
 * Writes and removes registry keys below the current user's Software\Classes, and quotes program
 * paths. A failing registry call is returned as an HRESULT together with a readable text in the
 * caller's problem string. Writing several values is not atomic: it stops at the first failure and
 * leaves the earlier ones in place.
 */
#include "ComRegistration.h"

#include "ComObject.h"
#include "WinRegistry.h"

namespace orvcom {

namespace {

using orvwin::LSTATUS;

constexpr const char16_t* kClassesRoot = u"Software\\Classes\\";

// Needs a non-null problem, which it overwrites. The key is the full path, prefix included.
HRESULT Failed(LSTATUS status, const std::u16string& key, const char* what, std::string* problem) {
    *problem = "the registry key " + ToUtf8(key) + " could not be " + what;
    const std::string store = orvwin::RegLastStoreProblem();
    if (!store.empty()) {
        *problem += ": " + store;
    }
    return HRESULT_FROM_WIN32(static_cast<uint32_t>(status));
}

HRESULT Write(const ClassesValue& value, std::string* problem) {
    using namespace orvwin;
    const std::u16string key = kClassesRoot + value.key;
    HKEY handle;
    LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                                     &handle, nullptr);
    if (status != ERROR_SUCCESS) {
        return Failed(status, key, "written", problem);
    }
    // A value without text only creates the key. The byte count includes the terminating null, so
    // "abc" is stored as 8 bytes.
    if (value.text) {
        status =
            RegSetValueExW(handle, value.name, REG_SZ, reinterpret_cast<const uint8_t*>(value.text->c_str()),
                           static_cast<uint32_t>((value.text->size() + 1) * sizeof(char16_t)));
    }
    RegCloseKey(handle);
    return status == ERROR_SUCCESS ? S_OK : Failed(status, key, "written", problem);
}

}  // namespace

HRESULT WriteClassesValues(std::span<const ClassesValue> values, std::string* problem) {
    for (const ClassesValue& value : values) {
        if (const HRESULT hr = Write(value, problem); FAILED(hr)) {
            return hr;
        }
    }
    return S_OK;
}

// A key that does not exist counts as removed, so the call can be repeated.
HRESULT RemoveClassesKey(const std::u16string& key, std::string* problem) {
    const std::u16string path = kClassesRoot + key;
    const LSTATUS status = orvwin::RegDeleteTreeW(orvwin::HKEY_CURRENT_USER, path.c_str());
    return status == orvwin::ERROR_SUCCESS || status == orvwin::ERROR_FILE_NOT_FOUND
               ? S_OK
               : Failed(status, path, "removed", problem);
}

// Picks the first quote character that the path does not contain, as nothing is escaped: a path
// with a space gets double quotes, one containing a double quote gets single ones. An empty path,
// or one containing both kinds, returns false and leaves out untouched.
bool QuoteProgram(const std::string& program, std::u16string* out) {
    if (program.empty()) {
        return false;
    }
    if (program.find_first_of(" \t\n\"'") == std::string::npos) {
        *out = FromUtf8(program);
        return true;
    }
    for (const char quote : {'"', '\''}) {
        if (program.find(quote) == std::string::npos) {
            *out = FromUtf8(std::string(1, quote) + program + quote);
            return true;
        }
    }
    return false;
}

}  // namespace orvcom
