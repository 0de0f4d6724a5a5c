// A directory: its entries listed by pattern, its existence, and directories created or removed,
// level by level when asked. Nothing here throws: a failure answers false or nothing and leaves its
// reason in errno.
//
// Patterns are those of directory searches: "*" stands for any run of characters, "?" for one, every
// other character for itself without regard to case, and "*.*" for every name.
//
// FindNoCase is how a file whose name comes from configuration or request data is found: the name is
// matched without regard to case, as the original platform's file system did.
#pragma once

#include <dirent.h>

#include <vector>

#include "KXPath.h"
#include "KXString.h"

class KXDirectory {
public:
    KXDirectory() noexcept = default;
    // As Open.
    KXDirectory(const KXString& path, bool create);
    KXDirectory(const KXDirectory&) = delete;
    KXDirectory& operator=(const KXDirectory&) = delete;
    ~KXDirectory() { Close(); }

    // Closes a listing already open, keeps the path normalised with a "/" at its end and opens it for
    // listing; a missing directory is created first (not its parents) when `create` is set. The path
    // is kept also when the directory does not open, unless it names something else than a directory.
    bool Open(const KXString& path, bool create);
    bool IsOpen() const noexcept { return handle_ != nullptr; }
    // True when already closed. Empties the path.
    bool Close() noexcept;

    // Appends the names of the entries that match the pattern ("." and ".." too), in the order the
    // system lists them; nothing when the directory is not open.
    void GetFileNames(std::vector<KXString>& names, const char16_t* pattern) const;
    std::vector<KXString> GetFileNames(const char16_t* pattern) const;
    // Whether an entry of the kept path matches the name, which may hold wildcards. The directory need
    // not be open.
    bool Contains(const KXString& name) const;

    // Whether the path is a directory that can be listed.
    static bool IsPathExists(const KXString& path);
    // Recursive: every missing level is created in turn; else only the last one, which must be new.
    static bool Create(const KXString& path, bool recursive);
    // Recursive: the last level is removed, then each level above it up to the first one of the path;
    // the first that is not empty stops the walk with false. Only empty directories are removed.
    static bool Remove(const KXString& path, bool recursive);

    // The complete path of the entry of `directory` whose name is `name` without regard to case:
    // `name` itself when it exists, else the first such entry in code-unit order. Empty (errno
    // ENOENT) when there is none, and (errno EINVAL) when `name` is not a plain name of that
    // directory: empty, ".", ".." or holding a separator.
    static KXString FindNoCase(const KXString& directory, const KXString& name);
    // The same for the file name of a path, in the directory that the path names.
    static KXString FindNoCase(const KXPath& path);

private:
    DIR* handle_ = nullptr;
    KXString path_;
};
