// How the integration library and the library loader (libORV23-LibLdr.so) find their installation
// folder and its settings file ORV23.ini, and load libraries by name: one source for both. The
// loader needs only the C and C++ run time, so this file uses nothing of the system beyond the
// platform's INI reader and module paths, which the loader compiles in too.
//
//   ORVLibraryList libraries(&SomeFunction, {"libA.so", "libB.so"});  // on behalf of its module
//   libraries.Load();                          // each name once; null handles for those that failed
//   void* entry = dlsym(libraries.Handle(1), "Entry");
//   libraries.FreeAll();                       // last first; the next Load loads afresh
//
// - The installation folder is the folder of the module's file, with its trailing separator. The
//   development-tree rule is a Windows path rule, kept on the text ("\" and "/" both separate
//   folders), and never matches a POSIX path: a folder whose text from its second character on
//   begins with ":\Products\Tamarlin_" (any case) after a drive letter is a development tree; its
//   libraries lie in "<first 12 characters>Tamarlin_Libraries_<the 3 characters before the next
//   separator>\Tamarlin_Libraries\Program Files\Rel\" and its settings there or in "..\..\Sources\"
//   below it.
// - ORV23.ini is read only when no other user can write it: it belongs to this user or to root and
//   has neither the group nor the other write bit. Otherwise it is not read, and a line saying why
//   goes to standard error, once per process and file: a folder it named would run its libraries
//   in every process that loads them.
// - A name loads with dlopen(RTLD_NOW | RTLD_LOCAL) from the folder that key <name> of [DllPath]
//   gives ("\" separates folders as "/" does, a relative folder lies below the settings file's
//   folder, an empty value counts as none), else from the installation folder, the file found there
//   without regard to case; when that fails, by its plain name through the system's search, which
//   never includes the working folder (a name holding a separator is not searched). When that fails
//   too, "Unable to load '<name>'." goes to standard error unless MsgBoxOnLoadError of [Options] is
//   "false", "no" or "0" (any case).
// - A value that begins with one "\" (not two), read from a settings file named with a drive letter
//   and a colon, gets that drive letter and colon in front.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ORVLibExport.h"

struct ORV_LIB_API ORVInstallLocation {
    std::string folder;   // UTF-8, with its trailing separator
    std::string iniPath;  // empty when there is no settings file to read
    bool developmentTree = false;
};

// The installation folder for the file path of a module.
ORV_LIB_API std::u16string ORVInstallFolderOfPath(std::u16string_view modulePath, bool& developmentTree);
// Where the module holding `moduleAddress` is installed and its settings file (see above).
ORV_LIB_API ORVInstallLocation ORVLocateInstall(const void* moduleAddress);
// Why the settings file at `path` must not be read, or an empty text when it may be.
ORV_LIB_API std::string ORVSettingsFileProblem(const std::string& path);
// The value of a key, with the drive-letter completion; none when the file, the section or the key
// is absent or the file cannot be read.
ORV_LIB_API std::optional<std::u16string> ORVIniValue(const std::string& iniPath, std::u16string_view section,
                                                      std::u16string_view key);

// An ordered list of libraries loaded on behalf of one module, unloaded in reverse order.
class ORV_LIB_API ORVLibraryList {
public:
    // `moduleAddress` lies in the module whose folder and settings file are used; null loads nothing.
    ORVLibraryList(const void* moduleAddress, std::vector<std::string> names);
    ORVLibraryList(const ORVLibraryList&) = delete;
    ORVLibraryList& operator=(const ORVLibraryList&) = delete;
    ~ORVLibraryList() { FreeAll(); }

    // Loads the names in order, once until FreeAll.
    void Load();
    // Unloads every loaded library, last first.
    void FreeAll();

    const std::vector<std::string>& Names() const noexcept { return names_; }
    // The handle of the name at `index`, null while it is not loaded.
    void* Handle(size_t index) const noexcept { return index < handles_.size() ? handles_[index] : nullptr; }
    size_t LoadedCount() const noexcept;

private:
    const void* module_;
    std::vector<std::string> names_;
    std::vector<void*> handles_;
    bool attempted_ = false;
};
