// What the file and directory classes share: the system's form of a path, the wildcard patterns of
// directory searches, and the search itself.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <functional>
#include <string>

#include "KXString.h"

namespace kxfs {

// The UTF-8 bytes that the system calls take. False with errno EINVAL for a text holding the unit 0,
// which would otherwise name a different, shorter path.
bool NativePath(const KXString& path, std::string& native);

bool HasWildcards(const KXString& name) noexcept;

// The same units but for case, unit by unit.
bool EqualNoCase(const KXString& left, const KXString& right) noexcept;

// Whether a name matches a pattern of directory searches: "*" stands for any run of characters, "?"
// for one, everything else for itself without regard to case; "*.*" matches every name, also one
// without a dot.
bool MatchPattern(const KXString& pattern, const KXString& name) noexcept;

using EntryVisitor = std::function<bool(const KXString& name)>;

// Calls visit(name) for every entry of an open listing from its start (its "." and ".." included), in
// the order in which the system lists them, until visit returns false.
void ForEachEntry(DIR* listing, const EntryVisitor& visit);
// The same for a directory given by path. False when it cannot be listed.
bool ForEachEntry(const KXString& directory, const EntryVisitor& visit);

// Whether a directory search for the path finds an entry: a file name with wildcards is matched
// against the entries of its directory, any other is looked up as it is (a link counts, whatever it
// points to).
bool SearchFinds(const KXString& path);

// Opens with open(2), closed on exec and above the standard descriptors, which may be closed and
// would otherwise be reused. -1 with errno on failure.
int OpenAboveStandard(const char* path, int flags, mode_t mode);
// Opens a file for appending, creating it when missing.
int OpenForAppend(const std::string& path);
// The same for a file in a folder that others may write to: a link or a file planted there by
// someone else must not receive this process's output. No link is followed, the file must be a
// plain file of this user with one name, and it is made readable by its owner only (EPERM else).
int OpenPrivateForAppend(const std::string& path);
// Whether anybody but this process's user may create entries in the folder (/tmp, for one).
bool IsSharedFolder(const std::string& directory);

}  // namespace kxfs
