/*
 * Finds the class object for a CLSID and makes instances from it, behind the Co* functions at the
 * end. A lookup tries the class objects registered by running code, then a library known to this
 * process, then the library named in the registry store, which is loaded on first use. Creation
 * goes on to the remote activator when a host is named or the class is not registered here,
 * provided the context allows it. One recursive mutex guards the tables; class objects, library
 * entry points and the activator are called after it is let go, except DllCanUnloadNow.
 */
#include "ComClassRegistry.h"

#include "WinModulePath.h"
#include "WinRegistry.h"
#include "WinText.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

namespace orvcom {

namespace {

struct ClassInfo {
    std::u16string progId;
    std::u16string versionIndependentProgId;
    std::string library;  // empty: not served in-process by a library
};

// The handle is null until dlopen succeeds. Either entry point may stay null when the library does
// not offer it.
struct Library {
    void* handle = nullptr;
    DllGetClassObjectFn getClassObject = nullptr;
    DllCanUnloadNowFn canUnloadNow = nullptr;
};

// Holds a reference to the class object from RegisterClassObject until RevokeClassObject is given
// the cookie.
struct Registration {
    uint32_t cookie;
    CLSID clsid;
    ComPtr<IUnknown> classObject;
};

constexpr const char16_t* kClassesKey = u"Software\\Classes\\";

// Fails with `hr`, and the text as the thread's error information.
HRESULT Fail(HRESULT hr, const std::string& text) {
    // The text is a best effort: when no error object can be made, the caller still gets `hr`.
    ComPtr<ICreateErrorInfo> create;
    if (SUCCEEDED(CreateErrorInfo(create.Put()))) {
        create->SetSource(u"ORV class registry");
        create->SetDescription(FromUtf8(text).c_str());
        ComPtr<IErrorInfo> info;
        if (SUCCEEDED(create.As(info)))
            SetErrorInfo(0, info.Get());
    }
    return hr;
}

// The library that the registry store names as the class's in-process server (user keys, then
// machine keys), or empty.
std::string RegisteredLibrary(REFCLSID clsid) {
    // The inner parentheses make a std::u16string first, because two plain character pointers
    // cannot be added.
    const auto text = orvwin::RegQueryUserOrMachineText(
        kClassesKey + (u"CLSID\\" + GuidToString(clsid)) + u"\\InprocServer32", nullptr);
    return text ? ToUtf8(*text) : std::string();
}

}  // namespace

struct ClassRegistry::State {
    // Recursive: a library's static constructors may register classes while it is being loaded.
    mutable std::recursive_mutex mutex;
    // An entry may lack a ProgID or a library: RegisterProgId sets no library, and GetClassObject
    // may add a class of which it knows the library alone.
    std::map<CLSID, ClassInfo> classes;
    std::map<std::u16string, CLSID> progIds;  // case folded
    // Keyed by the path as written, so two spellings of one file make two entries, each with its
    // own dlopen handle.
    std::map<std::string, Library> libraries;
    std::vector<Registration> objects;
    uint32_t nextCookie = 1;
    RemoteActivator activator;
};

ClassRegistry& ClassRegistry::Instance() {
    static ClassRegistry registry;
    return registry;
}

ClassRegistry::ClassRegistry() : state_(new State) {}

ClassRegistry::~ClassRegistry() {
    // Libraries stay loaded until the process ends; their objects may still be referenced.
    delete state_;
}

// Adds the class or renames it, leaving its library untouched. A ProgID already held by another
// class moves to this one.
HRESULT ClassRegistry::RegisterProgId(REFCLSID clsid, std::u16string_view progId,
                                      std::u16string_view versionIndependentProgId) {
    std::lock_guard lock(state_->mutex);
    ClassInfo& info = state_->classes[clsid];
    info.progId = progId;
    info.versionIndependentProgId = versionIndependentProgId;
    for (std::u16string_view id : {progId, versionIndependentProgId}) {
        if (!id.empty())
            state_->progIds[orvwin::detail::FoldCase(id)] = clsid;
    }
    return S_OK;
}

HRESULT ClassRegistry::RegisterLibraryClass(REFCLSID clsid, std::u16string_view progId,
                                            std::u16string_view versionIndependentProgId,
                                            const std::string& libraryPath) {
    if (libraryPath.empty())
        return E_INVALIDARG;
    std::lock_guard lock(state_->mutex);
    // Takes the mutex a second time on this thread, which needs the recursive mutex. The outer
    // lock keeps other threads from seeing the class before its library is set.
    RegisterProgId(clsid, progId, versionIndependentProgId);
    state_->classes[clsid].library = libraryPath;
    return S_OK;
}

// Drops the class and the ProgIDs that lead to it. Registered class objects and loaded libraries
// stay, and GetClassObject may still find the class in the registry store.
HRESULT ClassRegistry::UnregisterClass(REFCLSID clsid) {
    std::lock_guard lock(state_->mutex);
    if (state_->classes.erase(clsid) == 0)
        return REGDB_E_CLASSNOTREG;
    std::erase_if(state_->progIds, [&](const auto& entry) { return entry.second == clsid; });
    return S_OK;
}

HRESULT ClassRegistry::RegisterClassObject(REFCLSID clsid, IUnknown* classObject, uint32_t* cookie) {
    if (!classObject || !cookie)
        return E_INVALIDARG;
    std::lock_guard lock(state_->mutex);
    *cookie = state_->nextCookie++;
    state_->objects.push_back({*cookie, clsid, ComPtr<IUnknown>(classObject)});
    return S_OK;
}

HRESULT ClassRegistry::RevokeClassObject(uint32_t cookie) {
    ComPtr<IUnknown> released;  // let go outside the lock
    // Locals are destroyed in reverse order, so the mutex is unlocked before `released` drops its
    // reference. Swapping the two declarations would run the object's Release under the lock.
    std::lock_guard lock(state_->mutex);
    auto& objects = state_->objects;
    auto it = std::find_if(objects.begin(), objects.end(),
                           [&](const Registration& r) { return r.cookie == cookie; });
    if (it == objects.end())
        return E_INVALIDARG;
    // Moved out before the erase, which would otherwise release the object itself.
    released = std::move(it->classObject);
    objects.erase(it);
    return S_OK;
}

// An empty activator turns the remote step off; CreateInstance then answers REGDB_E_CLASSNOTREG
// there.
void ClassRegistry::SetRemoteActivator(RemoteActivator activator) {
    std::lock_guard lock(state_->mutex);
    state_->activator = std::move(activator);
}

HRESULT ClassRegistry::GetClassObject(REFCLSID clsid, uint32_t clsctx, REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    ComPtr<IUnknown> registered;
    DllGetClassObjectFn entry = nullptr;
    {
        std::lock_guard lock(state_->mutex);
        if (clsctx & (CLSCTX_INPROC | CLSCTX_LOCAL_SERVER)) {
            // Searched from the newest: with cookies 1 and 2 for one class, 2 answers until it is
            // revoked, then 1 does again.
            for (auto it = state_->objects.rbegin(); it != state_->objects.rend(); ++it) {
                if (it->clsid == clsid) {
                    // Takes a reference of its own, so a revocation on another thread cannot
                    // destroy the object before the query below.
                    registered = it->classObject;
                    break;
                }
            }
        }
        if (!registered) {
            // Libraries serve the in-process server context alone. CreateInstance reads this code
            // as leave to try the activator, while a library that fails to load answers another
            // code and ends the search.
            if (!(clsctx & CLSCTX_INPROC_SERVER))
                return REGDB_E_CLASSNOTREG;
            // Looked up with find, since operator[] would leave an empty entry for each unknown
            // class asked for.
            auto found = state_->classes.find(clsid);
            std::string path = found == state_->classes.end() ? std::string() : found->second.library;
            if (path.empty()) {
                // A class this process does not hold: its registration in the registry store.
                path = RegisteredLibrary(clsid);
                if (path.empty())
                    return REGDB_E_CLASSNOTREG;
                // A relative path would load whatever the working folder holds.
                if (path.front() != '/' && path.find('/') != std::string::npos)
                    return Fail(CO_E_DLLNOTFOUND, "the in-process server " + path + " of " +
                                                      GuidToUtf8(clsid) +
                                                      " is registered by a relative path");
            }
            // A map reference stays valid while other entries are added, so static constructors
            // that run inside dlopen may use the registry without upsetting `lib`.
            Library& lib = state_->libraries[path];
            if (!lib.handle) {
                // Plug-in symbols stay private to each library.
                dlerror();
                // RTLD_NOW resolves the library's functions at once, so a missing symbol fails
                // here and not at a later call. The dlerror call before it clears an older
                // message, so the reason read below belongs to this load.
                lib.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
                if (!lib.handle) {
                    const char* reason = dlerror();
                    // Removes the entry made above, so a later request starts afresh. `lib` must
                    // not be used after this.
                    state_->libraries.erase(path);
                    return Fail(CO_E_DLLNOTFOUND, reason ? reason : path + " does not load");
                }
                lib.getClassObject =
                    reinterpret_cast<DllGetClassObjectFn>(orvwin::OwnSymbol(lib.handle, "DllGetClassObject"));
                lib.canUnloadNow =
                    reinterpret_cast<DllCanUnloadNowFn>(orvwin::OwnSymbol(lib.handle, "DllCanUnloadNow"));
            }
            // Copied out because `lib` may be read only under the mutex.
            entry = lib.getClassObject;
            if (!entry)
                return Fail(CO_E_ERRORINDLL, path + " has no entry point DllGetClassObject");
            // The library's static constructors may have registered the class themselves; else the
            // process holds it from now on as the store names it.
            ClassInfo& info = state_->classes[clsid];
            if (info.library.empty())
                info.library = path;
        }
    }
    // Past this point the mutex is free, so foreign code that waits for another thread does not
    // block that thread's use of the registry.
    if (registered)
        return registered->QueryInterface(riid, ppv);
    return entry(clsid, riid, ppv);
}

HRESULT ClassRegistry::CreateInstance(REFCLSID clsid, uint32_t clsctx, std::u16string_view host, REFIID riid,
                                      void** ppv) {
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    HRESULT hr = REGDB_E_CLASSNOTREG;
    // With a host named, nothing is looked up here and `hr` keeps its first value. A named host
    // with an in-process context alone therefore answers REGDB_E_CLASSNOTREG.
    if (host.empty()) {
        ComPtr<IClassFactory> factory;
        hr = GetClassObject(clsid, clsctx, IClassFactory::iid, factory.PutVoid());
        // A failure of the factory itself is final; the activator is not tried after it.
        if (SUCCEEDED(hr))
            return factory->CreateInstance(nullptr, riid, ppv);
    }
    if (hr != REGDB_E_CLASSNOTREG || !(clsctx & (CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)))
        return hr;
    RemoteActivator activator;
    {
        std::lock_guard lock(state_->mutex);
        // Works on a copy, so SetRemoteActivator may replace the stored one during a long
        // activation.
        activator = state_->activator;
    }
    return activator ? activator(clsid, host, riid, ppv) : REGDB_E_CLASSNOTREG;
}

HRESULT ClassRegistry::ClsidFromProgId(std::u16string_view progId, CLSID* clsid) const {
    if (!clsid)
        return E_INVALIDARG;
    {
        std::lock_guard lock(state_->mutex);
        auto it = state_->progIds.find(orvwin::detail::FoldCase(progId));
        if (it != state_->progIds.end()) {
            *clsid = it->second;
            return S_OK;
        }
    }
    // A ProgID this process does not hold: its registration in the registry store.
    if (progId.empty() || progId.find(u'\\') != std::u16string_view::npos)
        return CO_E_CLASSSTRING;
    // The test above refuses a backslash, which would turn the ProgID into a path to a deeper key.
    const auto text =
        orvwin::RegQueryUserOrMachineText(kClassesKey + std::u16string(progId) + u"\\CLSID", nullptr);
    CLSID found{};
    // 38 units is the braced form: 32 digits, 4 hyphens and 2 braces. Parsing into `found` leaves
    // the caller's CLSID untouched on failure.
    if (!text || text->size() != 38 || !ParseGuid(*text, found))
        return CO_E_CLASSSTRING;
    *clsid = found;
    return S_OK;
}

// Answers from this process's table alone; unlike ClsidFromProgId it does not turn to the registry
// store. A class known without a ProgID counts as not registered.
HRESULT ClassRegistry::ProgIdFromClsid(REFCLSID clsid, std::u16string* progId) const {
    if (!progId)
        return E_INVALIDARG;
    std::lock_guard lock(state_->mutex);
    auto it = state_->classes.find(clsid);
    if (it == state_->classes.end() || it->second.progId.empty())
        return REGDB_E_CLASSNOTREG;
    *progId = it->second.progId;
    return S_OK;
}

void ClassRegistry::FreeUnusedLibraries() {
    std::lock_guard lock(state_->mutex);
    for (auto it = state_->libraries.begin(); it != state_->libraries.end();) {
        Library& lib = it->second;
        // A library without DllCanUnloadNow is kept. The classes of an unloaded one still name its
        // path, so the next request loads it again.
        if (lib.canUnloadNow && lib.canUnloadNow() == S_OK) {
            dlclose(lib.handle);
            it = state_->libraries.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace orvcom

using orvcom::ClassRegistry;

HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, uint32_t dwClsContext, REFIID riid,
                         void** ppv) {
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    // No caller aggregates; refusing keeps every object's identity its own.
    if (pUnkOuter)
        return CLASS_E_NOAGGREGATION;
    return ClassRegistry::Instance().CreateInstance(rclsid, dwClsContext, {}, riid, ppv);
}

// Makes one object and asks it for each interface in turn, so the results share one identity. The
// local reference ends on return; an object that answered none of the queries loses it then.
HRESULT CoCreateInstanceEx(REFCLSID rclsid, IUnknown* pUnkOuter, uint32_t dwClsContext,
                           COSERVERINFO* pServerInfo, uint32_t dwCount, MULTI_QI* pResults) {
    if (dwCount == 0 || !pResults)
        return E_INVALIDARG;
    // Filled in before the later returns, so the caller never reads a stale pointer from an entry.
    for (uint32_t i = 0; i < dwCount; ++i) {
        pResults[i].pItf = nullptr;
        pResults[i].hr = E_NOINTERFACE;
    }
    if (pUnkOuter)
        return CLASS_E_NOAGGREGATION;
    // A missing server or name becomes an empty host, which means this machine.
    const std::u16string_view host = pServerInfo && pServerInfo->pwszName ? pServerInfo->pwszName : u"";
    orvcom::ComPtr<IUnknown> object;
    const HRESULT hr =
        ClassRegistry::Instance().CreateInstance(rclsid, dwClsContext, host, IUnknown::iid, object.PutVoid());
    if (FAILED(hr)) {
        for (uint32_t i = 0; i < dwCount; ++i)
            pResults[i].hr = hr;
        return hr;
    }
    uint32_t answered = 0;
    for (uint32_t i = 0; i < dwCount; ++i) {
        pResults[i].hr =
            pResults[i].pIID
                ? object->QueryInterface(*pResults[i].pIID, reinterpret_cast<void**>(&pResults[i].pItf))
                : E_INVALIDARG;
        if (SUCCEEDED(pResults[i].hr))
            ++answered;
    }
    // With 2 of 3 interfaces answered the result is CO_S_NOTALLINTERFACES, a success code, so
    // callers must check each entry's own `hr`.
    return answered == dwCount ? S_OK : answered == 0 ? E_NOINTERFACE : CO_S_NOTALLINTERFACES;
}

HRESULT CoGetClassObject(REFCLSID rclsid, uint32_t dwClsContext, COSERVERINFO* pServerInfo, REFIID riid,
                         void** ppv) {
    if (pServerInfo && pServerInfo->pwszName && *pServerInfo->pwszName) {
        if (ppv)
            *ppv = nullptr;
        return REGDB_E_CLASSNOTREG;  // class objects of other machines are not reachable
    }
    return ClassRegistry::Instance().GetClassObject(rclsid, dwClsContext, riid, ppv);
}

// The context and flags are ignored: the object serves repeated requests until revoked, for
// in-process and local server contexts alike.
HRESULT CoRegisterClassObject(REFCLSID rclsid, IUnknown* pUnk, uint32_t, uint32_t, uint32_t* lpdwRegister) {
    return ClassRegistry::Instance().RegisterClassObject(rclsid, pUnk, lpdwRegister);
}

HRESULT CoRevokeClassObject(uint32_t dwRegister) {
    return ClassRegistry::Instance().RevokeClassObject(dwRegister);
}

void CoFreeUnusedLibraries() {
    ClassRegistry::Instance().FreeUnusedLibraries();
}

HRESULT CLSIDFromProgID(const OLECHAR* lpszProgID, CLSID* lpclsid) {
    if (!lpszProgID || !lpclsid)
        return E_INVALIDARG;
    return ClassRegistry::Instance().ClsidFromProgId(lpszProgID, lpclsid);
}

// Text that opens with a brace must be a whole GUID; anything else is looked up as a ProgID.
HRESULT CLSIDFromString(const OLECHAR* lpsz, CLSID* pclsid) {
    if (!lpsz || !pclsid)
        return E_INVALIDARG;
    const std::u16string_view text(lpsz);
    if (!text.empty() && text.front() == u'{') {
        return orvcom::ParseGuid(text, *pclsid) && text.size() == 38 ? S_OK : CO_E_CLASSSTRING;
    }
    return CLSIDFromProgID(lpsz, pclsid);
}

// On success the caller owns the text and frees it with CoTaskMemFree.
HRESULT ProgIDFromCLSID(REFCLSID clsid, OLECHAR** lplpszProgID) {
    if (!lplpszProgID)
        return E_INVALIDARG;
    *lplpszProgID = nullptr;
    std::u16string progId;
    const HRESULT hr = ClassRegistry::Instance().ProgIdFromClsid(clsid, &progId);
    if (FAILED(hr))
        return hr;
    auto* out = static_cast<OLECHAR*>(CoTaskMemAlloc((progId.size() + 1) * sizeof(OLECHAR)));
    if (!out)
        return E_OUTOFMEMORY;
    std::memcpy(out, progId.c_str(), (progId.size() + 1) * sizeof(OLECHAR));
    *lplpszProgID = out;
    return S_OK;
}

int StringFromGUID2(REFGUID rguid, OLECHAR* lpsz, int cchMax) {
    const std::u16string text = orvcom::GuidToString(rguid);
    // Room for the NUL is required: a text of 38 units needs a `cchMax` of 39 and answers 39. A
    // shorter buffer gets 0 and is not written.
    if (!lpsz || cchMax < static_cast<int>(text.size()) + 1)
        return 0;
    std::memcpy(lpsz, text.c_str(), (text.size() + 1) * sizeof(OLECHAR));
    return static_cast<int>(text.size()) + 1;
}

void* CoTaskMemAlloc(size_t cb) {
    // malloc(0) may return null, which a caller would take for lack of memory, so a size of 0 asks
    // for 1 byte.
    return std::malloc(cb == 0 ? 1 : cb);
}

void CoTaskMemFree(void* pv) {
    std::free(pv);
}
