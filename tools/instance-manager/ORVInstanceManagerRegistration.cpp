#include "ORVInstanceManagerRegistration.h"

#include "ORVSvrMgrLib.h"
#include "WinRegistry.h"

namespace {

using orvwin::LSTATUS;

constexpr const char16_t* kClassesRoot = u"Software\\Classes\\";

HRESULT Failed(LSTATUS status, const std::u16string& key, const char* what, std::string* problem) {
    *problem = "the registry key " + orvcom::ToUtf8(key) + " could not be " + what;
    const std::string store = orvwin::RegLastStoreProblem();
    if (!store.empty())
        *problem += ": " + store;
    return HRESULT_FROM_WIN32(static_cast<uint32_t>(status));
}

// A key, made when missing, with a text value when `value` is given (null `name`: the default).
HRESULT Write(const std::u16string& key, const char16_t* name, const std::u16string* value,
              std::string* problem) {
    using namespace orvwin;
    HKEY handle;
    LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                                     &handle, nullptr);
    if (status != ERROR_SUCCESS)
        return Failed(status, key, "written", problem);
    if (value) {
        status = RegSetValueExW(handle, name, REG_SZ, reinterpret_cast<const uint8_t*>(value->c_str()),
                                static_cast<uint32_t>((value->size() + 1) * sizeof(char16_t)));
    }
    RegCloseKey(handle);
    return status == ERROR_SUCCESS ? S_OK : Failed(status, key, "written", problem);
}

HRESULT RemoveTree(const std::u16string& key, std::string* problem) {
    const LSTATUS status = orvwin::RegDeleteTreeW(orvwin::HKEY_CURRENT_USER, key.c_str());
    return status == orvwin::ERROR_SUCCESS || status == orvwin::ERROR_FILE_NOT_FOUND
               ? S_OK
               : Failed(status, key, "removed", problem);
}

// The command line the activator splits into words: blanks stay inside quotes.
bool QuoteProgram(const std::string& program, std::u16string* out) {
    if (program.find_first_of(" \t\n") == std::string::npos &&
        program.find_first_of("\"'") == std::string::npos) {
        *out = orvcom::FromUtf8(program);
        return true;
    }
    for (char quote : {'"', '\''}) {
        if (program.find(quote) == std::string::npos) {
            *out = orvcom::FromUtf8(std::string(1, quote) + program + quote);
            return true;
        }
    }
    return false;
}

}  // namespace

HRESULT ORVRegisterServerManager(const std::string& program, std::string* problem) {
    std::u16string server;
    if (program.empty() || !QuoteProgram(program, &server)) {
        *problem = "the program's path cannot be registered: " + program;
        return E_INVALIDARG;
    }
    const std::u16string root = kClassesRoot;
    const std::u16string description = kORVServerManagerDescription;
    const std::u16string progId = kORVServerManagerProgId;
    const std::u16string independent = kORVServerManagerIndependentProgId;
    const std::u16string clsid = orvcom::GuidToString(CLSID_ORVServerManager);
    const std::u16string appId = orvcom::GuidToString(APPID_ORVSvrMgr);
    const std::u16string perUser = u"PerUser";
    const std::u16string classKey = root + u"CLSID\\" + clsid;
    // The class key is written anew, so nothing of an earlier registration survives in it.
    HRESULT hr = RemoveTree(classKey, problem);
    struct Value {
        std::u16string key;
        const char16_t* name;
        const std::u16string* text;
    };
    const Value values[] = {
        {root + progId, nullptr, &description},
        {root + progId + u"\\CLSID", nullptr, &clsid},
        {root + independent, nullptr, &description},
        {root + independent + u"\\CLSID", nullptr, &clsid},
        {root + independent + u"\\CurVer", nullptr, &progId},
        {classKey, nullptr, &description},
        {classKey, u"AppID", &appId},
        {classKey, u"Instancing", &perUser},
        {classKey + u"\\ProgID", nullptr, &progId},
        {classKey + u"\\VersionIndependentProgID", nullptr, &independent},
        {classKey + u"\\Programmable", nullptr, nullptr},
        {classKey + u"\\LocalServer32", nullptr, &server},
    };
    for (const Value& v : values) {
        if (SUCCEEDED(hr))
            hr = Write(v.key, v.name, v.text, problem);
    }
    return hr;
}

HRESULT ORVUnregisterServerManager(std::string* problem) {
    const std::u16string root = kClassesRoot;
    HRESULT hr = RemoveTree(root + kORVServerManagerProgId, problem);
    if (SUCCEEDED(hr))
        hr = RemoveTree(root + kORVServerManagerIndependentProgId, problem);
    if (SUCCEEDED(hr))
        hr = RemoveTree(root + u"CLSID\\" + orvcom::GuidToString(CLSID_ORVServerManager), problem);
    return hr;
}
