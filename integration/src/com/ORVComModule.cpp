/*
 * Provides the library's COM entry points: class objects, registration, removal and the unload
 * check. One table of creatable classes drives them, so a class added there is served and
 * registered everywhere. Attaching enters the classes in the process's own class registry under
 * the library's path. DllRegisterServer instead writes the Classes keys, where the server file may
 * be a separate loader.
 */
#include "com/ORVComModule.h"

#include <link.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <string>

#include "ComRegistration.h"
#include "WinModulePath.h"
#include "com/ORVComAdapter.h"
#include "com/ORVComMessageFile.h"
#include "com/ORVComProperties.h"
#include "com/ORVComUtil.h"

namespace {

// One row per class; factory has the signature DllGetClassObject needs, so a request is passed
// straight to it.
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

constexpr const char16_t* kRegistrationSource = u"ORVComLib";
constexpr const char* kLoaderFile = "libORV23-LibLdr.so";

std::string LibraryFile() {
    // The address of a function in this library identifies the module whose path is wanted.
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
            // Only the part after the last slash is compared, and it must match entirely, so a
            // name with a further suffix is passed over. Without a slash the whole name is
            // compared.
            if (name.compare(slash == std::string::npos ? 0 : slash + 1, std::string::npos, kLoaderFile) != 0)
                return 0;
            // With a null buffer realpath allocates the result, hence the free below. If it cannot
            // resolve the path, the name as loaded is used.
            char* resolved = realpath(name.c_str(), nullptr);
            *static_cast<std::string*>(data) = resolved ? resolved : name;
            free(resolved);
            // A nonzero result ends the walk at the first match.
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

// The registry's failure as the thread's error information.
HRESULT Failed(HRESULT hr, std::string problem) {
    // The message starts a sentence, so "cannot open" becomes "Cannot open". The cast matters
    // because toupper is undefined for negative char values.
    if (!problem.empty())
        problem[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(problem[0])));
    return CORVCOMUtil::SetErrorInfo(IID_NULL, hr, KXString(orvcom::FromUtf8(problem)), kRegistrationSource);
}

// Writes the ProgID keys first, then replaces the class key; a step runs only if the one before it
// succeeded. A null value name stands for the key's default value.
HRESULT Register(const CreatableClass& c, const std::u16string& server) {
    const std::u16string clsid = orvcom::GuidToString(*c.clsid);
    const std::u16string versioned = c.progId;
    const std::u16string independent = c.versionIndependentProgId;
    const std::u16string classKey = u"CLSID\\" + clsid;
    // The two names lead to the same CLSID, and CurVer points from the general name to the
    // versioned one, as from ORV.MessageFile to ORV.MessageFile.1.
    const orvcom::ClassesValue progIds[] = {
        {versioned, nullptr, c.description},
        {versioned + u"\\CLSID", nullptr, clsid},
        {independent, nullptr, c.description},
        {independent + u"\\CLSID", nullptr, clsid},
        {independent + u"\\CurVer", nullptr, versioned},
    };
    const orvcom::ClassesValue classValues[] = {
        {classKey, nullptr, c.description},
        {classKey, u"AppId", orvcom::GuidToString(APPID_ORVCOMLib)},
        {classKey + u"\\ProgID", nullptr, versioned},
        {classKey + u"\\VersionIndependentProgID", nullptr, independent},
        {classKey + u"\\Programmable", nullptr, std::nullopt},
        {classKey + u"\\InprocServer32", nullptr, server},
        {classKey + u"\\InprocServer32", u"ThreadingModel", u"Apartment"},
        {classKey + u"\\TypeLib", nullptr, orvcom::GuidToString(LIBID_ORVCOMLib)},
    };
    std::string problem;
    HRESULT hr = orvcom::WriteClassesValues(progIds, &problem);
    // The class key is written anew, so nothing of an earlier registration survives in it.
    if (SUCCEEDED(hr))
        hr = orvcom::RemoveClassesKey(classKey, &problem);
    if (SUCCEEDED(hr))
        hr = orvcom::WriteClassesValues(classValues, &problem);
    return FAILED(hr) ? Failed(hr, problem) : S_OK;
}

// Removes both ProgID keys before the class key, stopping at the first failure and reporting it as
// error information.
HRESULT Unregister(const CreatableClass& c) {
    std::string problem;
    HRESULT hr = orvcom::RemoveClassesKey(c.progId, &problem);
    if (SUCCEEDED(hr))
        hr = orvcom::RemoveClassesKey(c.versionIndependentProgId, &problem);
    if (SUCCEEDED(hr))
        hr = orvcom::RemoveClassesKey(u"CLSID\\" + orvcom::GuidToString(*c.clsid), &problem);
    return FAILED(hr) ? Failed(hr, problem) : S_OK;
}

}  // namespace

HRESULT DllCanUnloadNow() {
    return ORVComModule().CanUnloadNow();
}

// The output is cleared first, so an unknown class leaves a null pointer along with
// CLASS_E_CLASSNOTAVAILABLE.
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

// The server path is worked out once, so the classes are all registered with the same file. The
// first failure ends the loop and is returned.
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

// On attach, moduleAddress must lie inside this library, as its path is derived from it; on detach
// it is not used. These entries name the library itself, not the loader that ServerFile may
// choose.
bool ORVComLibDllMain(const void* moduleAddress, bool attach) {
    orvcom::ClassRegistry& registry = orvcom::ClassRegistry::Instance();
    if (!attach) {
        // No class object is kept; the classes leave the registry with the library's code.
        for (const CreatableClass& c : kClasses)
            registry.UnregisterClass(*c.clsid);
        return true;
    }
    const std::string library = orvwin::ModulePathOf(moduleAddress);
    // Without a path nothing is registered, yet the attach still counts as successful.
    if (library.empty())
        return true;
    for (const CreatableClass& c : kClasses)
        registry.RegisterLibraryClass(*c.clsid, c.progId, c.versionIndependentProgId, library);
    return true;
}
