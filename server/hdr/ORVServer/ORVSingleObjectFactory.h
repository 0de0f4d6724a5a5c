// The class object of a server process that serves one object: the first creation makes it, every
// later one is refused with `kRefused`, so that each object lives in a process of its own.
//
//   orvcom::CreateInstance<ORVSingleObjectFactory<ORVServerSlave, E_ACCESSDENIED>>(factory.Put());
#pragma once

#include <atomic>

#include "ComClassRegistry.h"
#include "ComObject.h"

template <class T, HRESULT kRefused>
class ORVSingleObjectFactory : public orvcom::ObjectRoot, public IClassFactory {
public:
    HRESULT InternalQueryInterface(REFIID riid, void** ppv) {
        return orvcom::QueryInterfaces<IClassFactory>(this, riid, ppv);
    }
    HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) override {
        if (!ppv) {
            return E_POINTER;
        }
        *ppv = nullptr;
        if (pUnkOuter) {
            return CLASS_E_NOAGGREGATION;
        }
        if (made_.exchange(true)) {
            return kRefused;
        }
        return orvcom::CreateInstance<T>(riid, ppv);
    }
    HRESULT LockServer(bool) override { return S_OK; }

private:
    std::atomic<bool> made_{false};
};
