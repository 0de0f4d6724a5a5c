/*
 * Holds a path as one string and answers questions about it by searching for separators and dots,
 * without touching the file system. Normalize turns either slash into one separator, merges
 * repeats and resolves steps up; the constructors and SetDirectory pass directories through it.
 * The getters rely on that form, where a directory ends with a separator and what follows the last
 * one is the file name. The setters cut out one part and put the new one in its place.
 */
#include "KXPath.h"

#include <string_view>

namespace {

using View = std::u16string_view;

// The comments below write this separator as "/".
constexpr char16_t kSeparator = KXPath::GetPathSeparator();

bool IsSeparator(char16_t unit) noexcept {
    return unit == u'/' || unit == u'\\';
}

View ViewOf(const KXString& text) noexcept {
    return View(text.c_str(), text.Length());
}

}  // namespace

// Works on whole levels, so that names such as "a..b" or "..." are never taken for a step up, and a
// step up past the root stays at the root.
KXString KXPath::Normalize(const KXString& path) {
    const View text = ViewOf(path);
    if (text.empty()) {
        return KXString();
    }
    // Being rooted decides what a surplus ".." does: "/../a" gives "/a", while "../a" keeps its
    // step, since where it starts is unknown.
    const bool rooted = IsSeparator(text.front());
    std::vector<View> levels;
    bool endsWithSeparator = false;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = start;
        while (end < text.size() && !IsSeparator(text[end])) {
            ++end;
        }
        // A view into the caller's string, which must stay unchanged until the result is built.
        const View level = text.substr(start, end - start);
        start = end + 1;
        if (level.empty()) {
            continue;
        }
        endsWithSeparator = end < text.size();
        if (level != u"..") {
            levels.push_back(level);
            continue;
        }
        // "a/./.." is "a/.." : a "." before a step up goes first.
        while (!levels.empty() && levels.back() == u".") {
            levels.pop_back();
        }
        if (!levels.empty() && levels.back() != u"..") {
            levels.pop_back();
            // What is left names a directory even without a closing separator in the text:
            // "a/b/.." becomes "a/".
            endsWithSeparator = true;
        } else if (rooted) {
            endsWithSeparator = true;
        } else {
            levels.push_back(level);
        }
    }

    KXString result;
    if (rooted) {
        result += kSeparator;
    }
    for (size_t i = 0; i < levels.size(); ++i) {
        if (i > 0) {
            result += kSeparator;
        }
        result.Append(levels[i].data(), static_cast<uint32_t>(levels[i].size()));
    }
    // Without levels a rooted result is already the lone separator, and a relative "a/.." must
    // stay empty instead of becoming the root.
    if (endsWithSeparator && !levels.empty()) {
        result += kSeparator;
    }
    return result;
}

KXPath::KXPath(const KXString& path) : path_(Normalize(path)) {}

// The file name is appended as it stands, not normalised. An empty directory gets a separator too,
// which puts the file at the root.
KXPath::KXPath(const KXString& directory, const KXString& fileName) : path_(Normalize(directory)) {
    if (path_.IsNull() || path_[path_.Length() - 1] != kSeparator) {
        path_ += kSeparator;
    }
    path_ += fileName;
}

uint32_t KXPath::LastSeparator() const noexcept {
    return path_.RFind(kSeparator);
}

bool KXPath::IsFilePath() const noexcept {
    return !path_.IsNull() && path_[path_.Length() - 1] != kSeparator;
}

bool KXPath::HasDirectory() const noexcept {
    return LastSeparator() != KXString::npos;
}

// A dot at index 0 does not count, nor does one with a separator after it, as in "a.b/c".
bool KXPath::HasExtension() const noexcept {
    const uint32_t dot = path_.RFind(GetExtensionSeparator());
    return dot != KXString::npos && dot != 0 && path_.Find(kSeparator, dot) == KXString::npos;
}

bool KXPath::IsAbsolute() const noexcept {
    return !path_.IsNull() && path_[0] == kSeparator;
}

KXString KXPath::GetDirectory() const {
    const uint32_t last = LastSeparator();
    return last == KXString::npos ? KXString() : path_.SubStr(0, last + 1);
}

KXString KXPath::GetFilename() const {
    const uint32_t last = LastSeparator();
    return last == KXString::npos ? path_ : path_.SubStr(last + 1);
}

// Only the last extension goes: "d/file.tar.gz" gives "file.tar". In "a.b/c" the last dot (1) lies
// before the name's start (4), so the whole "c" is returned.
KXString KXPath::GetBase() const {
    const uint32_t last = LastSeparator();
    const uint32_t start = last == KXString::npos ? 0 : last + 1;
    const uint32_t dot = path_.RFind(GetExtensionSeparator());
    if (dot == KXString::npos || dot < start) {
        return path_.SubStr(start);
    }
    return path_.SubStr(start, dot - start);
}

KXString KXPath::GetExtension() const {
    const uint32_t dot = path_.RFind(GetExtensionSeparator());
    if (dot == KXString::npos || path_.Find(kSeparator, dot) != KXString::npos) {
        return KXString();
    }
    return path_.SubStr(dot + 1);
}

KXString KXPath::GetHead() const {
    const uint32_t first = path_.Find(kSeparator);
    if (first == KXString::npos) {
        return KXString();
    }
    const uint32_t next = path_.Find(kSeparator, first + 1);
    return next == KXString::npos ? KXString() : path_.SubStr(first + 1, next - first - 1);
}

// The innermost directory: in "/usr/lib/x" the last two separators are at 8 and 4, which leaves
// "lib". A last separator at 0 is sorted out first, because last - 1 would wrap round.
KXString KXPath::GetTail() const {
    const uint32_t last = LastSeparator();
    if (last == KXString::npos || last == 0) {
        return KXString();
    }
    const uint32_t before = path_.RFind(kSeparator, last - 1);
    const uint32_t start = before == KXString::npos ? 0 : before + 1;
    return path_.SubStr(start, last - start);
}

// Appends to levels without clearing it. A relative directory gets a leading separator so that the
// walk can start at 1 either way: "a/b/f" is walked as "/a/b/" and gives "a" and "b".
void KXPath::GetPathLevels(std::vector<KXString>& levels) const {
    KXString directory = GetDirectory();
    if (directory.Length() < 2) {
        return;
    }
    if (!IsAbsolute()) {
        directory.Insert(0, kSeparator);
    }
    uint32_t start = 1;
    for (uint32_t next; (next = directory.Find(kSeparator, start)) != KXString::npos; start = next + 1) {
        levels.push_back(directory.SubStr(start, next - start));
    }
}

void KXPath::SetDirectory(const KXString& directory) {
    const uint32_t last = LastSeparator();
    if (last != KXString::npos) {
        path_.Remove(0, last + 1);
    }
    if (directory.IsNull()) {
        return;
    }
    // Normalising leaves at most one separator at either end.
    KXString normal = Normalize(directory);
    // "a/.." normalises to nothing, and a separator added to that would make the path absolute.
    if (!normal.IsNull() && normal[normal.Length() - 1] != kSeparator) {
        normal += kSeparator;
    }
    path_.Insert(0, normal);
}

void KXPath::SetDriveAndDirectory(const KXPath& other, bool force) {
    if ((force || !HasDirectory()) && other.HasDirectory()) {
        SetDirectory(other.GetDirectory());
    }
}

// A leading slash of either kind replaces the directory; anything else is taken from the current
// one. "/a/b/f" with "../c" goes through "/a/b/../c" and ends as "/a/c/f".
KXPath& KXPath::ChangeDirectory(const KXString& directory) {
    if (!directory.IsNull() && IsSeparator(directory[0])) {
        SetDirectory(directory);
    } else {
        SetDirectory(GetDirectory() + directory);
    }
    return *this;
}

KXPath KXPath::ChangeDirectory(const KXString& directory) const {
    KXPath changed(*this);
    changed.ChangeDirectory(directory);
    return changed;
}

void KXPath::SetFileName(const KXString& name) {
    if (IsFilePath()) {
        const uint32_t last = LastSeparator();
        path_.Remove(last == KXString::npos ? 0 : last + 1, KXString::npos);
    }
    path_ += name;
}

// The separator dot is optional: "bak" and ".bak" both turn "a.txt" into "a.bak". An empty
// extension just removes the old one.
void KXPath::SetExtension(const KXString& extension) {
    if (IsDirectoryPath()) {
        return;
    }
    RemoveExtension();
    if (!extension.IsNull() && extension[0] != GetExtensionSeparator()) {
        path_ += GetExtensionSeparator();
    }
    path_ += extension;
}

void KXPath::RemoveExtension() {
    if (IsDirectoryPath()) {
        return;
    }
    const uint32_t dot = path_.RFind(GetExtensionSeparator());
    if (dot != KXString::npos && path_.Find(kSeparator, dot) == KXString::npos) {
        path_.Remove(dot, KXString::npos);
    }
}
