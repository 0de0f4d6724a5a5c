// libORV23-LibLdr.so: the in-process server that the integration library's classes are registered
// with. It loads the library and the libraries it needs (ORVDllLoading.h has the rules) and forwards
// the four entry points to it.
//
// - The first call of any entry point loads libKXMemory.so, libORVPlatform.so, libTessaroCore.so and
//   libORV23-Lib.so in that order; calls from several threads load them once. A library that does not
//   load is not tried again until the libraries are freed.
// - Each entry point is looked up once in libORV23-Lib.so and then called with the caller's
//   arguments; without the library or the entry point the answer is 0x8007007E (module not found).
// - DllCanUnloadNow: when the library answers S_OK, the entry points are forgotten and the four
//   libraries freed, the last first, so that the next call loads them afresh. While another call is
//   inside the library it answers S_FALSE without asking.
// - Unloading the loader frees the libraries that are still loaded.
#include <dlfcn.h>

#include <array>
#include <mutex>

#include "ComBase.h"
#include "WinModulePath.h"
#include "engine/ORVDllLoading.h"

#define ORV_LOADER_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr HRESULT kModuleNotFound = static_cast<HRESULT>(0x8007007E);

enum Entry : size_t { kCanUnloadNow, kGetClassObject, kRegisterServer, kUnregisterServer, kEntryCount };
constexpr std::array<const char*, kEntryCount> kEntryNames = {"DllCanUnloadNow", "DllGetClassObject",
                                                              "DllRegisterServer", "DllUnregisterServer"};

using CanUnloadNowFn = HRESULT (*)();
using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);
using ServerFn = HRESULT (*)();

void ModuleMark() {}

class Loader {
public:
    ~Loader() { libraries_.FreeAll(); }

    // The entry point, with the libraries loaded first; a call in flight is counted until Leave.
    void* Enter(Entry entry) {
        std::lock_guard lock(mutex_);
        void* address = EntryLocked(entry);
        if (address) {
            ++inFlight_;
        }
        return address;
    }
    void Leave() {
        std::lock_guard lock(mutex_);
        --inFlight_;
    }

    HRESULT CanUnloadNow() {
        std::lock_guard lock(mutex_);
        auto canUnload = reinterpret_cast<CanUnloadNowFn>(EntryLocked(kCanUnloadNow));
        if (!canUnload) {
            return kModuleNotFound;
        }
        if (inFlight_ > 0) {
            return S_FALSE;
        }
        const HRESULT hr = canUnload();
        if (hr == S_OK) {
            entries_.fill(nullptr);
            libraries_.FreeAll();
        }
        return hr;
    }

private:
    void* EntryLocked(Entry entry) {
        libraries_.Load();
        if (!entries_[entry]) {
            if (void* library = libraries_.Handle(libraries_.Names().size() - 1)) {
                entries_[entry] = orvwin::OwnSymbol(library, kEntryNames[entry]);
            }
        }
        return entries_[entry];
    }

    std::mutex mutex_;
    ORVLibraryList libraries_{
        reinterpret_cast<const void*>(&ModuleMark),
        {"libKXMemory.so", "libORVPlatform.so", "libTessaroCore.so", "libORV23-Lib.so"}};
    std::array<void*, kEntryCount> entries_{};
    int inFlight_ = 0;
};

Loader& TheLoader() {
    static Loader loader;
    return loader;
}

// Calls the library's entry point through `call`, or answers that it is missing.
template <class Fn, class Call>
HRESULT Forward(Entry entry, Call call) {
    Loader& loader = TheLoader();
    auto function = reinterpret_cast<Fn>(loader.Enter(entry));
    if (!function) {
        return kModuleNotFound;
    }
    struct Left {
        Loader& loader;
        ~Left() { loader.Leave(); }
    } left{loader};
    return call(function);
}

}  // namespace

ORV_LOADER_EXPORT HRESULT DllCanUnloadNow() {
    return TheLoader().CanUnloadNow();
}

ORV_LOADER_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    if (ppv) {
        *ppv = nullptr;
    }
    return Forward<GetClassObjectFn>(kGetClassObject,
                                     [&](GetClassObjectFn f) { return f(clsid, riid, ppv); });
}

ORV_LOADER_EXPORT HRESULT DllRegisterServer() {
    return Forward<ServerFn>(kRegisterServer, [](ServerFn f) { return f(); });
}

ORV_LOADER_EXPORT HRESULT DllUnregisterServer() {
    return Forward<ServerFn>(kUnregisterServer, [](ServerFn f) { return f(); });
}
