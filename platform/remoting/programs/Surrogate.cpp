// orv23-surrogate: serves library classes in a process of their own, for objects created on
// another host. The library of a class is its InprocServer32 registration on this host.
#include <unistd.h>

#include <cstdio>

#include "RpcActivation.h"
#include "RpcServe.h"

namespace {

// The class registry finds the library by the class's registration in the registry store.
HRESULT CreateFromLibrary(REFCLSID clsid, REFIID riid, void** ppv) {
    return orvcom::ClassRegistry::Instance().CreateInstance(clsid, CLSCTX_INPROC_SERVER, u"", riid, ppv);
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
