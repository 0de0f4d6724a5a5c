// Creating objects by class id or programmatic id. A class is served in-process, either by a class
// object that this process registered or by a library loaded on first use; a class of another
// process (a local or remote server) is left to an activator that the object RPC installs.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "ComObject.h"

inline constexpr uint32_t CLSCTX_INPROC_SERVER = 0x1;
inline constexpr uint32_t CLSCTX_INPROC_HANDLER = 0x2;
inline constexpr uint32_t CLSCTX_LOCAL_SERVER = 0x4;
inline constexpr uint32_t CLSCTX_REMOTE_SERVER = 0x10;
inline constexpr uint32_t CLSCTX_INPROC = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER;
inline constexpr uint32_t CLSCTX_SERVER = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;
inline constexpr uint32_t CLSCTX_ALL = CLSCTX_SERVER | CLSCTX_INPROC_HANDLER;

inline constexpr uint32_t REGCLS_SINGLEUSE = 0;
inline constexpr uint32_t REGCLS_MULTIPLEUSE = 1;

struct COSERVERINFO {
    uint32_t dwReserved1;
    const OLECHAR* pwszName;  // the host; null or empty for this machine
    void* pAuthInfo;
    uint32_t dwReserved2;
};

struct MULTI_QI {
    const IID* pIID;
    IUnknown* pItf;
    HRESULT hr;
};

// The entry points of a library that serves classes.
using DllGetClassObjectFn = HRESULT (*)(REFCLSID rclsid, REFIID riid, void** ppv);
using DllCanUnloadNowFn = HRESULT (*)();

namespace orvcom {

// Creates an instance of a class of another process. `host` is empty for this machine.
using RemoteActivator =
    std::function<HRESULT(REFCLSID clsid, std::u16string_view host, REFIID riid, void** ppv)>;

class ClassRegistry {
public:
    static ClassRegistry& Instance();

    // A class served by the library at `libraryPath` through its exported DllGetClassObject. The
    // programmatic ids (either may be empty) are found without regard to case.
    HRESULT RegisterLibraryClass(REFCLSID clsid, std::u16string_view progId,
                                 std::u16string_view versionIndependentProgId,
                                 const std::string& libraryPath);
    // Names a class without saying how it is served (a class of a local server).
    HRESULT RegisterProgId(REFCLSID clsid, std::u16string_view progId,
                           std::u16string_view versionIndependentProgId);
    HRESULT UnregisterClass(REFCLSID clsid);

    // A class object of this process; later registrations of one class id hide earlier ones until
    // revoked.
    HRESULT RegisterClassObject(REFCLSID clsid, IUnknown* classObject, uint32_t* cookie);
    HRESULT RevokeClassObject(uint32_t cookie);

    void SetRemoteActivator(RemoteActivator activator);

    HRESULT GetClassObject(REFCLSID clsid, uint32_t clsctx, REFIID riid, void** ppv);
    HRESULT CreateInstance(REFCLSID clsid, uint32_t clsctx, std::u16string_view host, REFIID riid,
                           void** ppv);
    HRESULT ClsidFromProgId(std::u16string_view progId, CLSID* clsid) const;
    HRESULT ProgIdFromClsid(REFCLSID clsid, std::u16string* progId) const;

    // Unloads the libraries whose DllCanUnloadNow answers S_OK.
    void FreeUnusedLibraries();

private:
    ClassRegistry();
    ~ClassRegistry();
    struct State;
    State* state_;
};

// The class object of T for a library's DllGetClassObject: makes instances of T, refuses
// aggregation with CLASS_E_NOAGGREGATION, and locks T's module while held or locked.
template <class T>
class ClassFactory : public ObjectRoot, public IClassFactory {
public:
    static Module& ComModule() { return ModuleOf<T>(); }
    HRESULT InternalQueryInterface(REFIID riid, void** ppv) {
        return QueryInterfaces<IClassFactory>(this, riid, ppv);
    }
    HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) override {
        if (ppv)
            *ppv = nullptr;
        if (pUnkOuter)
            return CLASS_E_NOAGGREGATION;
        return orvcom::CreateInstance<T>(riid, ppv);
    }
    HRESULT LockServer(bool fLock) override {
        fLock ? ModuleOf<T>().Lock() : ModuleOf<T>().Unlock();
        return S_OK;
    }
};

template <class T>
HRESULT GetClassFactory(REFIID riid, void** ppv) {
    return CreateInstance<ClassFactory<T>>(riid, ppv);
}

}  // namespace orvcom

HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, uint32_t dwClsContext, REFIID riid,
                         void** ppv);
HRESULT CoCreateInstanceEx(REFCLSID rclsid, IUnknown* pUnkOuter, uint32_t dwClsContext,
                           COSERVERINFO* pServerInfo, uint32_t dwCount, MULTI_QI* pResults);
HRESULT CoGetClassObject(REFCLSID rclsid, uint32_t dwClsContext, COSERVERINFO* pServerInfo, REFIID riid,
                         void** ppv);
HRESULT CoRegisterClassObject(REFCLSID rclsid, IUnknown* pUnk, uint32_t dwClsContext, uint32_t flags,
                              uint32_t* lpdwRegister);
HRESULT CoRevokeClassObject(uint32_t dwRegister);
void CoFreeUnusedLibraries();
HRESULT CLSIDFromProgID(const OLECHAR* lpszProgID, CLSID* lpclsid);
HRESULT CLSIDFromString(const OLECHAR* lpsz, CLSID* pclsid);      // "{...}" text, else a ProgID
HRESULT ProgIDFromCLSID(REFCLSID clsid, OLECHAR** lplpszProgID);  // free with CoTaskMemFree
int StringFromGUID2(REFGUID rguid, OLECHAR* lpsz, int cchMax);    // units written with the NUL, 0 if short
void* CoTaskMemAlloc(size_t cb);
void CoTaskMemFree(void* pv);
