// The adapter registry and the way an adapter name becomes an adapter: registered, supplied by a
// manager hook, or made by its plug-in on first use.
#include <memory>

#include "engine/ORVAdapter.h"
#include "engine/ORVPlugins.h"
#include "model/ORVConnection.h"
#include "model/ORVView.h"

namespace {

// Names the system once knew its adapters by.
KXString MapAlias(const KXString& name) {
    // The comparison ignores case, so "q4" becomes Kellmarsh as well. The result is not mapped a
    // second time, and other names pass unchanged.
    if (ORVNoCaseEqual(name, u"Q4")) {
        return u"Kellmarsh";
    }
    if (ORVNoCaseEqual(name, u"Datacourt211")) {
        return u"Datacourt";
    }
    return name;
}

}  // namespace

template <>
ORVRegistrationClass<KXString, ORVAdapter, ORVNoCase>::Map&
ORVRegistrationClass<KXString, ORVAdapter, ORVNoCase>::Elements() {
    // A function-local static is built on first use, so adapters registered from static
    // initialisers elsewhere find the map ready, whatever order those run in.
    static Map elements;
    return elements;
}

ORVAdapter::~ORVAdapter() {
    // gGetInstance sets the handle on adapters it makes from a plug-in; others go without the
    // delete hooks. HookHandled is a hook's signal and no error, so it is taken out before the
    // rest is reported.
    if (libraryHandle_) {
        ORVStatus status;
        gGetManager().OnBeforeDeleteAdapter(status, this);
        gGetManager().OnAfterDeleteAdapter(status, this);
        status.DeleteNumber(ORVStatusNumber::HookHandled);
        if (!status.IsOk()) {
            gAddError(status);
        }
    }
}

void ORVAdapter::vSetLanguage(const KXString& language) {
    if (const auto catalogue = GetMessageFile()) {
        catalogue->SetLanguage(language);
    }
}

// Asks the registry first, then the manager's hook, then the plug-in. Null means that none of them
// gave an adapter; a name without a plug-in record adds no error of its own.
ORVAdapter* ORVAdapter::gGetInstance(const KXString& requested) {
    const KXString name = MapAlias(requested);
    if (ORVAdapter* registered = Get(name)) {
        return registered;
    }
    ORVStatus status;
    ORVAdapter* adapter = nullptr;
    gGetManager().OnBeforeGetAdapter(status, name, adapter);
    // A hook that answers HookHandled without supplying an adapter keeps the plug-in from being
    // loaded.
    if (!adapter && !status.IsError() && !status.Is(ORVStatusNumber::HookHandled)) {
        if (const ORVAdapterDll* found = ORVPlugin::Find(name)) {
            const ORVAdapterDll record = *found;
            // Unloads what it loaded unless the adapter takes it, also when an exception passes.
            std::unique_ptr<ORVDllLoader> dependencies;
            ORVPlugin::LoadFailure failure;
            void* library = ORVPlugin::LoadAdapterDll(record, dependencies, failure);
            const auto make = reinterpret_cast<ORVNewAdapterFunction>(ORVPlugin::Symbol(library, "DllNewAdapter"));
            if (!library) {
                status.Add(ORVPlugin::LoadFailureStatus(__FILE__, __LINE__, record, failure));
            } else if (!make) {
                if (!status.IsError()) {
                    status.Add(ORVFatalAt(__FILE__, __LINE__, 3013));
                }
            } else if (!(adapter = make())) {
                if (!status.IsError()) {
                    status.Add(ORVFatalAt(__FILE__, __LINE__, 3015));
                }
            } else {
                // The handle is what later makes the destructor fire the delete hooks. The
                // dependencies change owner once the adapter exists; on the failing branches above
                // they stay with the unique_ptr.
                adapter->libraryHandle_ = library;
                adapter->dllPath_ = record.dllPath;
                adapter->dependencies_ = std::move(dependencies);
            }
        }
    }
    if (adapter) {
        gGetManager().OnAfterGetAdapter(status, name, adapter);
    }
    status.DeleteNumber(ORVStatusNumber::HookHandled);
    if (!status.IsOk()) {
        gAddError(status);
    }
    return adapter;
}

ORVStatus ORVAdapter::gGetAdapterList(std::vector<ORVAdapter*>& adapters) {
    GetList(adapters);
    return ORVStatus();
}

ORVStatus ORVAdapter::gGetAdapterList(std::vector<KXString>& names) {
    std::vector<ORVAdapter*> adapters;
    GetList(adapters);
    // Names are appended; what the caller's vector already held stays in front.
    for (const ORVAdapter* adapter : adapters) {
        names.push_back(adapter->GetName());
    }
    return ORVStatus();
}
