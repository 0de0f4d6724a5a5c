// orv23-surrogate: serves library classes in a process of their own, for objects created on
// another host. The library of a class is its InprocServer32 registration on this host.
#include <unistd.h>

#include <cstdio>

#include "RpcActivation.h"
#include "RpcServe.h"

namespace {

HRESULT CreateFromLibrary(REFCLSID clsid, REFIID riid, void** ppv) {
    orvrpc::ClassRegistration reg;
    HRESULT hr = orvrpc::ReadClassRegistration(clsid, &reg);
    if (FAILED(hr) || reg.library.empty())
        return REGDB_E_CLASSNOTREG;
    auto& registry = orvcom::ClassRegistry::Instance();
    hr = registry.RegisterLibraryClass(clsid, u"", u"", reg.library);
    orvcom::ComPtr<IClassFactory> factory;
    if (SUCCEEDED(hr))
        hr = registry.GetClassObject(clsid, CLSCTX_INPROC_SERVER, IID_IClassFactory, factory.PutVoid());
    if (SUCCEEDED(hr))
        hr = factory->CreateInstance(nullptr, riid, ppv);
    return hr;
}

}  // namespace

int main(int argc, char** argv) {
    if (!orvrpc::IsServerCommandLine(argc, argv)) {
        std::fprintf(stderr, "orv23-surrogate: started by the object RPC only\n");
        return 2;
    }
    orvrpc::ServeOptions options;
    options.classSource = CreateFromLibrary;
    const int rc = orvrpc::Serve(argc, argv, options);
    std::fflush(nullptr);
    _exit(rc);  // the library's objects may still be in use on the channel's threads
}
