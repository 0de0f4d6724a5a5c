/*
 * Provides path conversion, wildcard search and careful opening of files on top of the POSIX
 * calls. A search splits the path, lists the directory and tests each entry with the pattern
 * matcher until one fits; a name without wildcards is looked up directly. The append functions
 * share one opener that keeps new descriptors clear of 0 to 2, and the private variant then checks
 * the opened file itself.
 */
#include "KXFileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "KXError.h"
#include "KXPath.h"
#include "KXUnicode.h"

namespace kxfs {

bool NativePath(const KXString& path, std::string& native) {
    // The view is built with the explicit length, since a search that relied on the terminator
    // would stop at the very unit it is looking for.
    if (std::u16string_view(path.c_str(), path.Length()).find(u'\0') != std::u16string_view::npos) {
        errno = EINVAL;
        return false;
    }
    native = path.AsUTF8();
    return true;
}

bool HasWildcards(const KXString& name) noexcept {
    return name.FindFirstOf(u"*?") != KXString::npos;
}

bool EqualNoCase(const KXString& left, const KXString& right) noexcept {
    // Equal lengths also keep the index valid for both texts below.
    if (left.Length() != right.Length()) {
        return false;
    }
    for (uint32_t i = 0; i < left.Length(); ++i) {
        if (KXtowupper(left[i]) != KXtowupper(right[i])) {
            return false;
        }
    }
    return true;
}

// With "*ab" and "aab", the star first takes nothing, "a" matches, and "b" fails against the
// second "a". The star then takes one character and "ab" matches the rest.
bool MatchPattern(const KXString& pattern, const KXString& name) noexcept {
    if (pattern == u"*.*") {
        return true;
    }
    const char16_t* p = pattern.c_str();
    const char16_t* n = name.c_str();
    const uint32_t patternLength = pattern.Length();
    const uint32_t nameLength = name.Length();
    // Greedy with one back-track point: the last "*" seen takes one more character on a mismatch.
    uint32_t pi = 0;
    uint32_t ni = 0;
    uint32_t star = KXString::npos;
    uint32_t starName = 0;
    while (ni < nameLength) {
        if (pi < patternLength && p[pi] == u'*') {
            star = pi++;
            starName = ni;
        } else if (pi < patternLength && (p[pi] == u'?' || KXtowupper(p[pi]) == KXtowupper(n[ni]))) {
            ++pi;
            ++ni;
        } else if (star != KXString::npos) {
            pi = star + 1;
            ni = ++starName;
        } else {
            return false;
        }
    }
    // Stars left over match the empty rest of the name; anything else left means no match.
    while (pi < patternLength && p[pi] == u'*') {
        ++pi;
    }
    return pi == patternLength;
}

void ForEachEntry(DIR* listing, const EntryVisitor& visit) {
    // Starting over lets the same listing be searched repeatedly. It stays open and belongs to the
    // caller.
    rewinddir(listing);
    KXString name;
    while (const dirent* entry = readdir(listing)) {
        // A name that is not UTF-8 is shown with U+FFFD for its stray bytes.
        name.SetFromUTF8(entry->d_name);
        // name is reused for the next entry, so a visitor must copy what it wants to keep.
        if (!visit(name)) {
            return;
        }
    }
}

bool ForEachEntry(const KXString& directory, const EntryVisitor& visit) {
    std::string native;
    // A null directory stands for the current one.
    if (!NativePath(directory.IsNull() ? KXString(u".") : directory, native)) {
        return false;
    }
    DIR* listing = opendir(native.c_str());
    if (!listing) {
        return false;
    }
    ForEachEntry(listing, visit);
    const int savedErrno = errno;
    closedir(listing);
    errno = savedErrno;
    return true;
}

bool SearchFinds(const KXString& path) {
    const KXPath normal(path);
    const KXString name = normal.GetFilename();
    if (HasWildcards(name)) {
        bool found = false;
        const bool listed = ForEachEntry(normal.GetDirectory(), [&](const KXString& entry) {
            found = MatchPattern(name, entry);
            // Returning false at the first match ends the listing.
            return !found;
        });
        // If the directory could not be listed, errno keeps the reason for that instead.
        if (listed && !found) {
            errno = ENOENT;
        }
        return found;
    }
    std::string native;
    struct stat status;
    return NativePath(normal, native) && lstat(native.c_str(), &status) == 0;
}

int OpenAboveStandard(const char* path, int flags, mode_t mode) {
    int fd;
    do {
        fd = open(path, flags | O_CLOEXEC | O_NOCTTY, mode);
    } while (fd < 0 && errno == EINTR);
    // With descriptor 0 closed, open would return 0. The duplicate gets the lowest free number
    // from 3 up, and the low one is closed again.
    if (fd >= 0 && fd <= 2) {
        const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
        close(fd);
        fd = moved;
    }
    return fd;
}

int OpenForAppend(const std::string& path) {
    return OpenAboveStandard(path.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0666);
}

int OpenPrivateForAppend(const std::string& path) {
    const int fd = OpenAboveStandard(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return -1;
    }
    struct stat status;
    // Testing the descriptor rather than the path means the file checked is the file written. The
    // order matters: fchmod runs last, only on a plain file of this user with one link. Mode 0644
    // has 044 in common with 077 and is reduced to 0600.
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != geteuid() ||
        status.st_nlink != 1 || ((status.st_mode & 077) != 0 && fchmod(fd, 0600) != 0)) {
        close(fd);
        errno = EPERM;
        return -1;
    }
    return fd;
}

bool IsSharedFolder(const std::string& directory) {
    struct stat status;
    // An empty text means the current directory.
    if (stat(directory.empty() ? "." : directory.c_str(), &status) != 0) {
        return false;
    }
    // Whoever else may write there, or owns it, could plant a link for us to follow.
    return (status.st_mode & (S_IWGRP | S_IWOTH)) != 0 || status.st_uid != geteuid();
}

}  // namespace kxfs
