// A library serving a test class, for the surrogate.
#include "RpcTestObjects.h"

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid,
                                                                              void** ppv) {
    return GetTestClassObject(clsid, riid, ppv);
}

extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
    return S_FALSE;
}
