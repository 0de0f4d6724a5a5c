#include "com/ORVComModule.h"

#include <link.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "WinModulePath.h"
#include "WinRegistry.h"
#include "com/ORVComAdapter.h"
#include "com/ORVComMessageFile.h"
#include "com/ORVComProperties.h"
#include "com/ORVComUtil.h"

namespace {

struct CreatableClass {
    const CLSID* clsid;
    const char16_t* progId;
    const char16_t* versionIndependentProgId;
    const char16_t* description;
    HRESULT (*factory)(REFIID riid, void** ppv);
};

// In the order the classes are registered.
const CreatableClass kClasses[] = {
    {&CLSID_AdapterManager, u"ORV.AdapterManager.1", u"ORV.AdapterManager", u"AdapterManager Class",
     &orvcom::GetClassFactory<CAdapterManager>},
    {&CLSID_DynamicProperties, u"ORV.DynamicProperties.1", u"ORV.DynamicProperties",
     u"DynamicProperties Class", &orvcom::GetClassFactory<CORVCOMDynamicProperties>},
    {&CLSID_MessageFile, u"ORV.MessageFile.1", u"ORV.MessageFile", u"MessageFile Class",
     &orvcom::GetClassFactory<CORVCOMMessageFile>},
};

constexpr const char16_t* kClassesRoot = u"Software\\Classes\\";
constexpr const char16_t* kRegistrationSource = u"ORVComLib";
constexpr const char* kLoaderFile = "libORV23-LibLdr.so";

std::string LibraryFile() {
    return orvwin::ModulePathOf(reinterpret_cast<const void*>(&ORVComLibDllMain));
}

// The loader's file when one is loaded in this process (it forwards the registration it was asked
// for), else empty.
std::string LoadedLoader() {
    std::string found;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            const std::string name = info->dlpi_name ? info->dlpi_name : "";
            const size_t slash = name.rfind('/');
            if (name.compare(slash == std::string::npos ? 0 : slash + 1, std::string::npos, kLoaderFile) != 0)
                return 0;
            char* resolved = realpath(name.c_str(), nullptr);
            *static_cast<std::string*>(data) = resolved ? resolved : name;
            free(resolved);
            return 1;
        },
        &found);
    return found;
}

// The file InprocServer32 names: the loader that loaded the library, else the loader beside the
// library, else the library.
std::string ServerFile(const std::string& library) {
    if (std::string loader = LoadedLoader(); !loader.empty())
        return loader;
    const std::string loader = orvwin::DirectoryOf(library) + "/" + kLoaderFile;
    return access(loader.c_str(), F_OK) == 0 ? loader : library;
}

HRESULT Failed(orvwin::LSTATUS status, const std::u16string& key) {
    const HRESULT hr = HRESULT_FROM_WIN32(static_cast<uint32_t>(status));
    std::string problem = orvwin::RegLastStoreProblem();
    KXString text(u"The registry key ");
    text += KXString(key);
    text += u" could not be written";
    if (!problem.empty()) {
        text += u": ";
        text += KXString(orvcom::FromUtf8(problem));
    }
    return CORVCOMUtil::SetErrorInfo(IID_NULL, hr, text, kRegistrationSource);
}

// Sets a text value (null name: the default value) of the key, made when missing.
HRESULT SetText(const std::u16string& key, const char16_t* name, const std::u16string& text) {
    using namespace orvwin;
    HKEY handle;
    LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                                     &handle, nullptr);
    if (status == ERROR_SUCCESS) {
        status = RegSetValueExW(handle, name, REG_SZ, reinterpret_cast<const uint8_t*>(text.c_str()),
                                static_cast<uint32_t>((text.size() + 1) * sizeof(char16_t)));
        RegCloseKey(handle);
    }
    return status == ERROR_SUCCESS ? S_OK : Failed(status, key);
}

HRESULT MakeKey(const std::u16string& key) {
    using namespace orvwin;
    HKEY handle;
    const LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), REG_OPTION_NON_VOLATILE,
                                           KEY_ALL_ACCESS, &handle, nullptr);
    if (status != ERROR_SUCCESS)
        return Failed(status, key);
    RegCloseKey(handle);
    return S_OK;
}

HRESULT DeleteTree(const std::u16string& key) {
    const orvwin::LSTATUS status = orvwin::RegDeleteTreeW(orvwin::HKEY_CURRENT_USER, key.c_str());
    return status == orvwin::ERROR_SUCCESS || status == orvwin::ERROR_FILE_NOT_FOUND ? S_OK
                                                                                     : Failed(status, key);
}

HRESULT Register(const CreatableClass& c, const std::u16string& server) {
    const std::u16string root = kClassesRoot;
    const std::u16string clsid = orvcom::GuidToString(*c.clsid);
    const std::u16string versioned = root + c.progId;
    const std::u16string independent = root + c.versionIndependentProgId;
    const std::u16string classKey = root + u"CLSID\\" + clsid;
    HRESULT hr;
    // The class key is written anew, so nothing of an earlier registration survives in it.
    if (FAILED(hr = SetText(versioned, nullptr, c.description)) ||
        FAILED(hr = SetText(versioned + u"\\CLSID", nullptr, clsid)) ||
        FAILED(hr = SetText(independent, nullptr, c.description)) ||
        FAILED(hr = SetText(independent + u"\\CLSID", nullptr, clsid)) ||
        FAILED(hr = SetText(independent + u"\\CurVer", nullptr, c.progId)) ||
        FAILED(hr = DeleteTree(classKey)) || FAILED(hr = SetText(classKey, nullptr, c.description)) ||
        FAILED(hr = SetText(classKey, u"AppId", orvcom::GuidToString(APPID_ORVCOMLib))) ||
        FAILED(hr = SetText(classKey + u"\\ProgID", nullptr, c.progId)) ||
        FAILED(hr = SetText(classKey + u"\\VersionIndependentProgID", nullptr, c.versionIndependentProgId)) ||
        FAILED(hr = MakeKey(classKey + u"\\Programmable")) ||
        FAILED(hr = SetText(classKey + u"\\InprocServer32", nullptr, server)) ||
        FAILED(hr = SetText(classKey + u"\\InprocServer32", u"ThreadingModel", u"Apartment")) ||
        FAILED(hr = SetText(classKey + u"\\TypeLib", nullptr, orvcom::GuidToString(LIBID_ORVCOMLib))))
        return hr;
    return S_OK;
}

HRESULT Unregister(const CreatableClass& c) {
    const std::u16string root = kClassesRoot;
    HRESULT hr = DeleteTree(root + c.progId);
    if (SUCCEEDED(hr))
        hr = DeleteTree(root + c.versionIndependentProgId);
    if (SUCCEEDED(hr))
        hr = DeleteTree(root + u"CLSID\\" + orvcom::GuidToString(*c.clsid));
    return hr;
}

}  // namespace

HRESULT DllCanUnloadNow() {
    return ORVComModule().CanUnloadNow();
}

HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    for (const CreatableClass& c : kClasses) {
        if (*c.clsid == clsid)
            return c.factory(riid, ppv);
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT DllRegisterServer() {
    const std::string library = LibraryFile();
    if (library.empty())
        return CORVCOMUtil::SetErrorInfo(IID_NULL, E_UNEXPECTED, u"The library's own file cannot be found.",
                                         kRegistrationSource);
    const std::u16string server = orvcom::FromUtf8(ServerFile(library));
    for (const CreatableClass& c : kClasses) {
        const HRESULT hr = Register(c, server);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

HRESULT DllUnregisterServer() {
    for (const CreatableClass& c : kClasses) {
        const HRESULT hr = Unregister(c);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

bool ORVComLibDllMain(const void* moduleAddress, bool attach) {
    orvcom::ClassRegistry& registry = orvcom::ClassRegistry::Instance();
    if (!attach) {
        // No class object is kept; the classes leave the registry with the library's code.
        for (const CreatableClass& c : kClasses)
            registry.UnregisterClass(*c.clsid);
        return true;
    }
    const std::string library = orvwin::ModulePathOf(moduleAddress);
    if (library.empty())
        return true;
    for (const CreatableClass& c : kClasses)
        registry.RegisterLibraryClass(*c.clsid, c.progId, c.versionIndependentProgId, library);
    return true;
}
