// Adapter plug-ins: the files "ORVA*.so" beside the integration library (any case), known by the
// version block they carry (ORVVersionBlock.h), and the libraries each one depends on.
//
//   std::vector<ORVAdapterDll> plugins;
//   ORVAdapter::gGetRegisteredAdapterList(plugins);         // discovered, none of them loaded
//
// - Discovery reads each file's version block; no code of a plug-in runs. A file whose first string
//   table has no "ORVAdapterName", or that is no readable ELF file, is skipped silently. Files are
//   offered in code-unit order of their names, and the first record of an adapter name is the one
//   used. The list is built on first need and kept; an empty one is built again on the next need.
// - In a development tree (ORVInstallFolder.h) with a settings file, the folders come from
//   [DevEnvAdapters] "1", "2", ... instead: "<library folder><E>\<E without its last 4
//   characters>\Program Files\Rel\".
// - A plug-in loads with dlopen(RTLD_NOW | RTLD_LOCAL) of its full path, on first use of its adapter
//   name only, after its dependencies (ORVDllLoader), and stays loaded until the process ends.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "KXString.h"
#include "ORVLibExport.h"
#include "engine/ORVDllLoading.h"
#include "status/ORVStatus.h"

class ORVAdapter;

// The one export of a plug-in, which makes its adapter (null on failure):
//   ORV_PLUGIN_EXPORT ORVAdapter* DllNewAdapter() { return new OleDBAdapter; }
#define ORV_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))
using ORVNewAdapterFunction = ORVAdapter* (*)();

// One discovered plug-in.
struct ORV_LIB_API ORVAdapterDll {
    KXString adapterName;
    // Full path of the file.
    KXString dllPath;
    // "DllDependencies": library file names separated by ';', empty when none.
    KXString dependencies;
};

// The libraries that a plug-in depends on, loaded before it and unloaded, in reverse order, when the
// loader goes: each name by the rules of ORVDllLoading.h ([DllPath] of ORV23.ini, else the library's
// folder, else the system's search; "Unable to load '<N>'." unless MsgBoxOnLoadError says no).
// Names of any length and number; empty items of the list are skipped.
class ORV_LIB_API ORVDllLoader {
public:
    // `moduleAddress` lies in the module whose folder and ORV23.ini are used (the integration library).
    ORVDllLoader(const void* moduleAddress, const KXString& dependencyList);
    ORVDllLoader(const ORVDllLoader&) = delete;
    ORVDllLoader& operator=(const ORVDllLoader&) = delete;

    // Loads the names; once per loader.
    void Load() { libraries_.Load(); }
    // Unloads every loaded library, last first.
    void FreeAll() { libraries_.FreeAll(); }

    const std::vector<KXString>& GetNames() const noexcept { return names_; }
    size_t GetNbLoaded() const noexcept { return libraries_.LoadedCount(); }

private:
    std::vector<KXString> names_;
    ORVLibraryList libraries_;
};

// Loading a plug-in library.
namespace ORVPlugin {

// Why a library did not load: a Windows-style cause (2 file not found, 126 a library it needs is
// missing, 193 not a loadable library for this machine) and the loader's text.
struct ORV_LIB_API LoadFailure {
    int32_t code = 0;
    KXString message;
};

// The cause of a failed load of the file, existing or not, from the loader's text.
ORV_LIB_API int32_t FailureCode(const std::string& path, bool fileExists, const std::string& loaderText);
// dlopen(RTLD_NOW | RTLD_LOCAL) of the path; null with the failure filled in when it does not load.
ORV_LIB_API void* Load(const KXString& path, LoadFailure& failure);
// The address of the exported name, or null.
ORV_LIB_API void* Symbol(void* handle, const char* name);

// The records of discovery, built when needed (see above).
ORV_LIB_API const std::vector<ORVAdapterDll>& DiscoveredList();
// The first record of the adapter name (without regard to case), or null.
ORV_LIB_API const ORVAdapterDll* Find(const KXString& adapterName);

// The plug-in's record loaded: its dependencies, then itself. The loader is returned also when the
// plug-in did not load (then with the failure filled in and null returned).
ORV_LIB_API void* LoadAdapterDll(const ORVAdapterDll& record, std::unique_ptr<ORVDllLoader>& loader,
                                 LoadFailure& failure);

// Fatal 3014 for a failed load, with "Error", "ErrorMessage", "DLL" and "Path" (LD_LIBRARY_PATH).
ORV_LIB_API ORVStatus LoadFailureStatus(const char* file, uint32_t line, const ORVAdapterDll& record,
                                        const LoadFailure& failure);

}  // namespace ORVPlugin
