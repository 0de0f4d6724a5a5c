/*
 * Lists the adapter libraries on disk and opens one on request, turning a failed load into an
 * error status. A file enters the list by its version block alone and is not loaded for it. The
 * list is one static vector, filled by the first call that needs it and shared by the name search
 * and both list functions. To open an adapter, the dependencies of its record are loaded first,
 * then the library itself. A failure leaves a code and a text, from which LoadFailureStatus makes
 * the status for the caller.
 */
#include "engine/ORVPlugins.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "KXDirectory.h"
#include "engine/ORVAdapter.h"
#include "engine/ORVInstallFolder.h"
#include "engine/ORVVersionBlock.h"
#include "util/ORVNoCase.h"
#include "util/ORVTexts.h"

namespace {

constexpr char16_t kPluginPattern[] = u"ORVA*.so";

// Windows-style causes of a failed load, as error 3014 reports them.
constexpr int32_t kFileNotFound = 2;
constexpr int32_t kModuleNotFound = 126;
constexpr int32_t kBadImageFormat = 193;

KXString Utf8(const char* text) {
    KXString result;
    result.SetFromUTF8(text ? text : "");
    return result;
}

// Paths from settings may use "\"; the file system knows only "/".
KXString PosixPath(KXString path) {
    path.Replace(u"\\", u"/");
    return path;
}

bool EndsWithSeparator(const KXString& path) {
    return !path.IsNull() && (path[path.Length() - 1] == u'/' || path[path.Length() - 1] == u'\\');
}

struct LibrarySettings {
    KXString folder;
    KXString iniPath;
    bool developmentTree = false;
};

LibrarySettings LocateLibrary(const void* moduleAddress) {
    LibrarySettings settings;
    ORVLocateInstallFolder(moduleAddress, settings.developmentTree, settings.folder, settings.iniPath);
    return settings;
}

// One list for the whole process, made on first use, so it cannot be reached before it is
// constructed.
std::vector<ORVAdapterDll>& TheList() {
    static std::vector<ORVAdapterDll> list;
    return list;
}

// Appends the record of the file when its version block names an adapter.
void AddIfValid(const KXString& path) {
    ORVVersionBlock block;
    KXString cause;
    // A file without a readable version block is passed over in silence: the cause is dropped. The
    // test for tables guards front() below.
    if (!ORVReadVersionBlock(path, block, cause) || block.tables.empty()) {
        return;
    }
    const ORVVersionBlock::StringTable& table = block.tables.front();
    const KXString name = table.Value(u"ORVAdapterName");
    if (name.IsNull()) {
        return;
    }
    TheList().push_back(ORVAdapterDll{name, path, table.Value(u"DllDependencies")});
}

void ScanFolder(const KXString& folder) {
    const KXString path = PosixPath(folder);
    const KXDirectory directory(path, false);
    std::vector<KXString> names = directory.GetFileNames(kPluginPattern);
    // Directory order is arbitrary, and the first record of an adapter name wins.
    std::sort(names.begin(), names.end());
    // The folders "a/b" and "a/b/" both give "a/b/name".
    for (const KXString& name : names) {
        AddIfValid(path + (EndsWithSeparator(path) ? u"" : u"/") + name);
    }
}

// A list with records is taken as complete and not scanned again. An empty one is scanned anew on
// the next call.
void BuildList() {
    if (!TheList().empty()) {
        return;
    }
    const LibrarySettings library = LocateLibrary(ORVAdapter::gGetInstH());
    if (!library.developmentTree || library.iniPath.IsNull()) {
        ScanFolder(library.folder);
        return;
    }
    // The keys count up from 1 and the first one without a value ends the list: with 1, 2 and 4
    // set, 4 is not read.
    for (int32_t index = 1;; ++index) {
        KXString key;
        key.Format(u"%d", index);
        const KXString entry = ORVReadIniValue(library.iniPath, u"DevEnvAdapters", key);
        if (entry.IsNull()) {
            break;
        }
        // The stem is the entry less its last four characters: "Abcd.xyz" gives "Abcd", and an
        // entry of four characters or fewer gives an empty stem. The folder and the entry are
        // joined directly, so the folder has to end with a separator.
        const KXString stem = entry.SubStr(0, entry.Length() > 4 ? entry.Length() - 4 : 0);
        ScanFolder(library.folder + entry + u"\\" + stem + u"\\Program Files\\Rel\\");
    }
}

// Empty parts are left out and blanks are kept: "a;;b;" gives "a" and "b".
std::vector<KXString> SplitDependencies(const KXString& list) {
    std::vector<KXString> names;
    uint32_t start = 0;
    while (start <= list.Length()) {
        uint32_t end = list.Find(u';', start);
        if (end == KXString::npos) {
            end = list.Length();
        }
        if (end > start) {
            names.push_back(list.SubStr(start, end - start));
        }
        start = end + 1;
    }
    return names;
}

void* OpenLibrary(const std::string& path) {
    // RTLD_NOW makes an unresolved function fail here and not at its first call. RTLD_LOCAL keeps
    // the library's symbols from being used to resolve those of others.
    return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

std::vector<std::string> Utf8Names(const std::vector<KXString>& names) {
    std::vector<std::string> out;
    for (const KXString& name : names) {
        out.push_back(name.AsUTF8());
    }
    return out;
}

}  // namespace

// libraries_ is built from names_, so the class has to declare names_ first: members are
// initialised in the order of declaration.
ORVDllLoader::ORVDllLoader(const void* moduleAddress, const KXString& dependencyList)
    : names_(SplitDependencies(dependencyList)), libraries_(moduleAddress, Utf8Names(names_)) {}

// dlopen gives no error number, only a text, so the code is derived from the wording.
int32_t ORVPlugin::FailureCode(const std::string& path, bool fileExists, const std::string& loaderText) {
    if (!fileExists) {
        return kFileNotFound;
    }
    // For an existing "/x/a.so", a text that starts with "/x/a.so:" gives 193. One that starts
    // with "libb.so:" names a dependency and gives 126.
    if (loaderText.find("cannot open shared object file") != std::string::npos) {
        // The loader passes over a file built for another machine as if it were not there.
        return loaderText.compare(0, path.size() + 1, path + ":") == 0 ? kBadImageFormat : kModuleNotFound;
    }
    for (const char* unloadable : {"invalid ELF header", "wrong ELF class", "file too short",
                                   "ELF load command", "only ET_DYN and ET_EXEC", "ELF file data encoding",
                                   "ELF file version", "ELF file OS ABI", "ELF file ABI version"}) {
        if (loaderText.find(unloadable) != std::string::npos) {
            return kBadImageFormat;
        }
    }
    return kFileNotFound;
}

void* ORVPlugin::Load(const KXString& path, LoadFailure& failure) {
    const std::string file = path.AsUTF8();
    // Clears an error left by an earlier call, so that the text read below belongs to this load.
    dlerror();
    if (void* handle = OpenLibrary(file)) {
        return handle;
    }
    // The text is copied at once, because a later call of the dl functions may overwrite it.
    const char* text = dlerror();
    const std::string message = text ? text : "";
    struct stat status;
    failure.code = FailureCode(file, stat(file.c_str(), &status) == 0, message);
    failure.message.SetFromUTF8(message);
    return nullptr;
}

void* ORVPlugin::Symbol(void* handle, const char* name) {
    // With glibc a null handle is RTLD_DEFAULT, and dlsym would search the libraries already
    // loaded.
    return handle ? dlsym(handle, name) : nullptr;
}

const std::vector<ORVAdapterDll>& ORVPlugin::DiscoveredList() {
    BuildList();
    return TheList();
}

// The pointer leads into the shared list. It stays good because the list does not change once it
// has a record.
const ORVAdapterDll* ORVPlugin::Find(const KXString& adapterName) {
    for (const ORVAdapterDll& record : DiscoveredList()) {
        if (ORVNoCaseEqual(record.adapterName, adapterName)) {
            return &record;
        }
    }
    return nullptr;
}

// The caller owns the loader afterwards, also when the adapter itself fails to load.
void* ORVPlugin::LoadAdapterDll(const ORVAdapterDll& record, std::unique_ptr<ORVDllLoader>& loader,
                                LoadFailure& failure) {
    loader = std::make_unique<ORVDllLoader>(ORVAdapter::gGetInstH(), record.dependencies);
    loader->Load();
    return Load(record.dllPath, failure);
}

ORVStatus ORVPlugin::LoadFailureStatus(const char* file, uint32_t line, const ORVAdapterDll& record,
                                       const LoadFailure& failure) {
    ORVStatus status = ORVFatalAt(file, line, 3014);
    status.SetContext(u"Error", ORVData(ORVFormatErrorCode(failure.code)));
    status.SetContext(u"ErrorMessage", ORVData(failure.message));
    status.SetContext(u"DLL", ORVData(record.dllPath));
    status.SetContext(u"Path", ORVData(Utf8(std::getenv("LD_LIBRARY_PATH"))));
    return status;
}

ORVStatus ORVAdapter::gGetRegisteredAdapterList(std::vector<KXString>& names) {
    // The names are added to what the caller's vector holds, while the overload below replaces the
    // vector's content.
    for (const ORVAdapterDll& record : ORVPlugin::DiscoveredList()) {
        names.push_back(record.adapterName);
    }
    return ORVStatus();
}

ORVStatus ORVAdapter::gGetRegisteredAdapterList(std::vector<AdapterDll>& plugins) {
    plugins = ORVPlugin::DiscoveredList();
    return ORVStatus();
}
