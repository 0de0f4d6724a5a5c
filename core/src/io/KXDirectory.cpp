/*
 * Opens, lists, creates and removes directories and finds entries regardless of case, on top of
 * POSIX calls and the kxfs helpers. An open object pairs a directory stream with its path: listing
 * reads the stream, while Contains uses only the path. Creating, removing and the search without
 * case need no open object and work on the path they are given.
 */
#include "KXDirectory.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "KXFileSystem.h"

namespace {

// `existingIsFine`: another process may create a level between the test and the creation.
bool MakeDirectory(const KXString& path, bool existingIsFine) {
    std::string native;
    if (!kxfs::NativePath(path, native)) {
        return false;
    }
    if (mkdir(native.c_str(), 0777) == 0) {
        return true;
    }
    struct stat status;
    const int savedErrno = errno;
    if (existingIsFine && errno == EEXIST && stat(native.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
        return true;
    }
    errno = savedErrno;
    return false;
}

bool RemoveDirectory(const KXString& path) {
    std::string native;
    return kxfs::NativePath(path, native) && rmdir(native.c_str()) == 0;
}

std::vector<KXString> LevelsOf(const KXPath& path) {
    std::vector<KXString> levels;
    path.GetPathLevels(levels);
    return levels;
}

}  // namespace

KXDirectory::KXDirectory(const KXString& path, bool create) {
    Open(path, create);
}

bool KXDirectory::Open(const KXString& path, bool create) {
    Close();
    path_ = KXPath(path, KXString());
    std::string native;
    if (!kxfs::NativePath(path_, native)) {
        return false;
    }
    handle_ = opendir(native.c_str());
    // Only a missing directory is created, and only its last level. Create's result is not needed,
    // as the second opendir shows whether it worked and sets errno if not.
    if (!handle_ && create && errno == ENOENT) {
        Create(path, false);
        handle_ = opendir(native.c_str());
    }
    if (!handle_ && errno == ENOTDIR) {
        path_.Clear();
    }
    return IsOpen();
}

bool KXDirectory::Close() noexcept {
    if (!handle_) {
        return true;
    }
    const bool closed = closedir(handle_) == 0;
    handle_ = nullptr;
    path_.Clear();
    return closed;
}

// Names are added behind those the vector already holds; a null pattern or a closed directory adds
// nothing.
void KXDirectory::GetFileNames(std::vector<KXString>& names, const char16_t* pattern) const {
    const KXString wanted(pattern);
    if (!handle_ || wanted.IsNull()) {
        return;
    }
    kxfs::ForEachEntry(handle_, [&](const KXString& name) {
        if (kxfs::MatchPattern(wanted, name)) {
            names.push_back(name);
        }
        return true;
    });
}

std::vector<KXString> KXDirectory::GetFileNames(const char16_t* pattern) const {
    std::vector<KXString> names;
    GetFileNames(names, pattern);
    return names;
}

bool KXDirectory::Contains(const KXString& name) const {
    KXPath path(path_);
    path.SetFileName(name);
    return kxfs::SearchFinds(path);
}

bool KXDirectory::IsPathExists(const KXString& path) {
    return kxfs::SearchFinds(KXPath(path, u"*.*"));
}

// Whether one level is meant is told by the number of levels, not by comparing the first and the
// last name, which are equal in "/data/x/data" too.
bool KXDirectory::Create(const KXString& path, bool recursive) {
    const KXPath normal(path, KXString());
    const std::vector<KXString> levels = LevelsOf(normal);
    if (!recursive || levels.size() <= 1) {
        return MakeDirectory(normal, false);
    }
    // For "/a/b" the loop tests and creates "/a", then "/a/b"; for "a/b" it starts with "a".
    // Levels made before a failure stay.
    KXString prefix;
    if (normal.IsAbsolute()) {
        prefix += KXPath::GetPathSeparator();
    }
    for (const KXString& level : levels) {
        prefix += level;
        if (!IsPathExists(prefix) && !MakeDirectory(prefix, true)) {
            return false;
        }
        prefix += KXPath::GetPathSeparator();
    }
    return true;
}

// Recursive here means upwards along the path, not down into the contents: "/a/b" removes b, then
// a. rmdir takes only empty directories, so a sibling of b stops it with b already gone.
bool KXDirectory::Remove(const KXString& path, bool recursive) {
    const KXPath normal(path, KXString());
    const std::vector<KXString> levels = LevelsOf(normal);
    if (!recursive || levels.size() <= 1) {
        return RemoveDirectory(normal);
    }
    KXString current = normal;
    for (auto level = levels.rbegin(); level != levels.rend(); ++level) {
        if (!RemoveDirectory(current)) {
            return false;
        }
        // Cuts the level's name and one separator: in "/a/b/" with level "b" the cut starts at 5 -
        // 1 - 1 = 3 and leaves "/a/".
        current.Remove(current.Length() - level->Length() - 1, KXString::npos);
    }
    return true;
}

KXString KXDirectory::FindNoCase(const KXString& directory, const KXString& name) {
    // The name must be a single entry; a separator or a dot name could lead to another directory
    // or name the directory itself.
    if (name.IsNull() || name == u"." || name == u".." || name.FindFirstOf(u"/\\") != KXString::npos) {
        errno = EINVAL;
        return KXString();
    }
    return FindNoCase(KXPath(directory, name));
}

KXString KXDirectory::FindNoCase(const KXPath& path) {
    const KXString name = path.GetFilename();
    std::string native;
    if (name.IsNull()) {
        errno = EINVAL;
        return KXString();
    }
    struct stat status;
    if (!kxfs::NativePath(path, native)) {
        return KXString();
    }
    // An exact match wins without a scan. lstat accepts a link whose target is missing, as the
    // name itself exists.
    if (lstat(native.c_str(), &status) == 0) {
        return path;
    }
    KXString found;
    kxfs::ForEachEntry(path.GetDirectory(), [&](const KXString& entry) {
        // Of several names that differ only in case the smallest is kept, so the result does not
        // depend on the order in which the directory lists them.
        if (kxfs::EqualNoCase(entry, name) && (found.IsNull() || entry < found)) {
            found = entry;
        }
        return true;
    });
    if (found.IsNull()) {
        errno = ENOENT;
        return KXString();
    }
    KXPath result(path);
    result.SetFileName(found);
    return result;
}
