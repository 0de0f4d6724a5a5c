/*
 * Finds the folder a module is installed in, picks the settings file that governs it, and opens a
 * list of shared libraries from there. ORVLibraryList::Load drives the work: ORVLocateInstall
 * turns the module's address into a folder and an accepted settings file, ORVIniValue reads
 * overrides from that file, and LoadNamed opens each name. Paths may hold either separator, so
 * they pass through PosixPath before the file checks made here. A failed Load is not retried until
 * FreeAll has run, because attempted_ stays set.
 */
#include "engine/ORVDllLoading.h"

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <set>

#include "WinIni.h"
#include "WinModulePath.h"
#include "WinText.h"

namespace {

using orvwin::detail::EqualNoCase;

constexpr char kIniName[] = "ORV23.ini";

bool IsSeparator(char16_t unit) noexcept {
    return unit == u'\\' || unit == u'/';
}

std::u16string Utf16(std::string_view text) {
    std::u16string out;
    if (!orvwin::detail::FromUtf8(text, out)) {
        // Not UTF-8: no Windows path rule can match it, so its bytes need only survive the trip.
        out.assign(text.begin(), text.end());
    }
    return out;
}

std::string Utf8(std::u16string_view text) {
    return orvwin::detail::ToUtf8(text);
}

// A drive letter, then ":\Products\Tamarlin_" in any case and with either separator.
bool IsDevelopmentTree(std::u16string_view folder) {
    constexpr std::u16string_view kMark = u":\\Products\\Tamarlin_";
    const auto isLetter = [](char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); };
    // The size test comes first so that folder[0] exists; the shortest match is 21 units, such as
    // "C:\Products\Tamarlin_".
    if (folder.size() < 1 + kMark.size() || !isLetter(folder[0])) {
        return false;
    }
    std::u16string part(folder.substr(1, kMark.size()));
    std::replace(part.begin(), part.end(), u'/', u'\\');
    return EqualNoCase(part, kMark);
}

bool Readable(const std::string& path) {
    return access(path.c_str(), R_OK) == 0;
}

// Says once per process why a settings file is not read.
void ReportRefusal(const std::string& path, const std::string& problem) {
    static std::mutex mutex;
    static std::set<std::string> reported;
    std::lock_guard lock(mutex);
    // Only the path is the key, so a second refusal of the same file stays silent even if the
    // problem differs.
    if (!reported.insert(path).second) {
        return;
    }
    const std::string line = "The settings file " + path + " is not read: " + problem + ".\n";
    [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, line.data(), line.size());
}

// "\" is a separator as "/" is.
std::string PosixPath(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

std::string WithSeparator(std::string folder) {
    if (!folder.empty() && folder.back() != '/') {
        folder += '/';
    }
    return folder;
}

// The file `name` in `folder`, found without regard to case (the first of several in code-unit
// order); empty when there is none.
std::string FindNoCase(const std::string& folder, const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string::npos) {
        return {};
    }
    const std::string exact = folder + name;
    struct stat status;
    if (lstat(exact.c_str(), &status) == 0) {
        return exact;
    }
    DIR* directory = opendir(folder.empty() ? "." : folder.c_str());
    if (!directory) {
        return {};
    }
    const std::u16string wanted = Utf16(name);
    std::string found;
    while (const dirent* entry = readdir(directory)) {
        const std::string candidate = entry->d_name;
        // Keeping the smallest match makes the result independent of readdir's order: asked for
        // "Orv.so" with "orv.so" and "ORV.so" present, it picks "ORV.so".
        if (EqualNoCase(Utf16(candidate), wanted) && (found.empty() || candidate < found)) {
            found = candidate;
        }
    }
    closedir(directory);
    return found.empty() ? std::string() : folder + found;
}

// An absent value counts as on, and so does any text other than these three.
bool SwitchedOff(const std::optional<std::u16string>& value) {
    return value &&
           (EqualNoCase(*value, u"false") || EqualNoCase(*value, u"no") || EqualNoCase(*value, u"0"));
}

// The folder that [DllPath] gives for a name, else the installation folder; POSIX form, with its
// trailing separator.
std::string FolderOf(const ORVInstallLocation& where, const std::string& name) {
    const std::optional<std::u16string> value = ORVIniValue(where.iniPath, u"DllPath", Utf16(name));
    if (!value || value->empty()) {
        return PosixPath(where.folder);
    }
    std::string folder = PosixPath(Utf8(*value));
    // A value that does not start with a separator is taken relative to the settings file's
    // directory, not the working directory. The empty check above makes front() valid.
    if (folder.front() != '/') {
        folder = orvwin::DirectoryOf(PosixPath(where.iniPath)) + "/" + folder;
    }
    return WithSeparator(folder);
}

// RTLD_NOW makes an unresolved symbol fail here, as a null handle, instead of at a later call;
// RTLD_LOCAL keeps the library's symbols from resolving references in libraries loaded afterwards.
void* Open(const std::string& path) {
    return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* LoadNamed(const ORVInstallLocation& where, const std::string& name, bool report) {
    const std::string folder = FolderOf(where, name);
    // FindNoCase reads an empty folder as the working directory, so an unknown folder must skip
    // it.
    const std::string found = folder.empty() ? std::string() : FindNoCase(folder, name);
    void* handle = found.empty() ? nullptr : Open(found);
    // Without a slash in the name, dlopen uses the system's library search. A name with a
    // separator would be opened as a path, so it gets no second try.
    if (!handle && name.find_first_of("/\\") == std::string::npos) {
        handle = Open(name);
    }
    if (!handle && report) {
        const std::string line = "Unable to load '" + name + "'.\n";
        [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, line.data(), line.size());
    }
    return handle;
}

}  // namespace

// The result keeps its trailing separator, and is empty when the path has none. In a development
// tree, "C:\Products\Tamarlin_App_X64\bin\a.dll" gives
// "C:\Products\Tamarlin_Libraries_X64\Tamarlin_Libraries\Program Files\Rel\".
std::u16string ORVInstallFolderOfPath(std::u16string_view modulePath, bool& developmentTree) {
    size_t cut = modulePath.size();
    while (cut > 0 && !IsSeparator(modulePath[cut - 1])) {
        --cut;
    }
    const std::u16string_view folder = modulePath.substr(0, cut);
    developmentTree = IsDevelopmentTree(folder);
    if (!developmentTree) {
        return std::u16string(folder);
    }
    // The tree's top folder name ends in three characters that name the product.
    size_t end = 20;
    while (end < folder.size() && !IsSeparator(folder[end])) {
        ++end;
    }
    return std::u16string(folder.substr(0, 12)) + u"Tamarlin_Libraries_" +
           std::u16string(folder.substr(end - 3, 3)) + u"\\Tamarlin_Libraries\\Program Files\\Rel\\";
}

// Empty means no objection. Otherwise the text is a clause that ReportRefusal sets into its
// sentence. Mode 0644 passes and 0664 does not; stat follows links, so the target is what gets
// judged.
std::string ORVSettingsFileProblem(const std::string& path) {
    struct stat status;
    if (stat(PosixPath(path).c_str(), &status) != 0) {
        return {};  // nothing there to read
    }
    if (status.st_uid != geteuid() && status.st_uid != 0) {
        return "it belongs to another user";
    }
    if (status.st_mode & (S_IWGRP | S_IWOTH)) {
        return "other users can write it";
    }
    return {};
}

ORVInstallLocation ORVLocateInstall(const void* moduleAddress) {
    ORVInstallLocation where;
    const std::string modulePath = moduleAddress ? orvwin::ModulePathOf(moduleAddress) : std::string();
    if (modulePath.empty()) {
        return where;  // no folder, and so no settings file: never the working folder's
    }
    where.folder = Utf8(ORVInstallFolderOfPath(Utf16(modulePath), where.developmentTree));
    std::vector<std::string> candidates = {where.folder + kIniName};
    if (where.developmentTree) {
        candidates.push_back(where.folder + "..\\..\\Sources\\" + kIniName);
    }
    // The first readable candidate ends the search even when it is refused: iniPath then stays
    // empty and the defaults apply, with no fall back to the next candidate.
    for (const std::string& candidate : candidates) {
        if (!Readable(PosixPath(candidate))) {
            continue;
        }
        if (const std::string problem = ORVSettingsFileProblem(candidate); !problem.empty()) {
            ReportRefusal(candidate, problem);
        } else {
            where.iniPath = candidate;
        }
        break;
    }
    return where;
}

std::optional<std::u16string> ORVIniValue(const std::string& iniPath, std::u16string_view section,
                                          std::u16string_view key) {
    orvwin::IniFile ini;
    if (iniPath.empty() || !ini.Load(iniPath)) {
        return std::nullopt;
    }
    std::optional<std::u16string> value = ini.Value(section, key);
    const bool driveLetterIni =
        iniPath.size() >= 2 && iniPath[1] == ':' &&
        ((iniPath[0] >= 'A' && iniPath[0] <= 'Z') || (iniPath[0] >= 'a' && iniPath[0] <= 'z'));
    // A value rooted at a single separator takes the settings file's drive: "\Libs" read from
    // "D:\App\ORV23.ini" becomes "D:\Libs". A double separator, as in "\\server\share", is left
    // alone.
    if (value && driveLetterIni && !value->empty() && IsSeparator((*value)[0]) &&
        (value->size() < 2 || !IsSeparator((*value)[1]))) {
        *value = Utf16(iniPath.substr(0, 2)) + *value;
    }
    return value;
}

// handles_ runs parallel to names_, with null for a library that is not open. It is sized from
// names_ because `names` has been moved from, so names_ must be declared before handles_.
ORVLibraryList::ORVLibraryList(const void* moduleAddress, std::vector<std::string> names)
    : module_(moduleAddress), names_(std::move(names)), handles_(names_.size(), nullptr) {}

void ORVLibraryList::Load() {
    if (attempted_ || !module_) {
        return;
    }
    attempted_ = true;
    const ORVInstallLocation where = ORVLocateInstall(module_);
    const bool report = !SwitchedOff(ORVIniValue(where.iniPath, u"Options", u"MsgBoxOnLoadError"));
    for (size_t i = 0; i < names_.size(); ++i) {
        handles_[i] = LoadNamed(where, names_[i], report);
    }
}

void ORVLibraryList::FreeAll() {
    // Libraries are closed in reverse order of loading. Clearing each handle keeps a second call
    // from closing it again, and resetting attempted_ lets Load run afresh.
    for (size_t i = handles_.size(); i-- > 0;) {
        if (handles_[i]) {
            dlclose(handles_[i]);
            handles_[i] = nullptr;
        }
    }
    attempted_ = false;
}

size_t ORVLibraryList::LoadedCount() const noexcept {
    return static_cast<size_t>(
        std::count_if(handles_.begin(), handles_.end(), [](void* h) { return h != nullptr; }));
}
