// A file-system path held as one text, in the POSIX form: "/" separates the levels, and a backslash
// given to a constructor or a setter is taken as a separator too, so that paths written for the
// original platform keep working. A path is normalised when it is made from text: separators become
// "/", runs of them become one, and a ".." level removes the level before it ("a/b/../c" is "a/c",
// "a/.." is empty, "/.." is "/"); a ".." with nothing left to remove stays, and "..." or "a..b" are
// plain names.
//
// A file path is a path that is not empty and does not end with "/"; a directory path is empty or
// ends with one. The directory part runs from the start through the last "/".
//
// Drives ("C:") and computer names ("//server") do not exist in POSIX paths: the operations on them
// are kept for their callers and answer "none" (HasDrive and HasComputer are false, the getters
// empty, the setters change nothing), and a path beginning with "//" is the root like "/".
//
// Nothing here touches the file system or throws; a missing part is an empty string.
#pragma once

#include <vector>

#include "KXString.h"

class KXPath {
public:
    KXPath() = default;
    // The text, normalised.
    explicit KXPath(const KXString& path);
    // The directory normalised, a "/" appended unless it ends with one (also when it is empty), then
    // the file name as it is.
    KXPath(const KXString& directory, const KXString& fileName);

    static constexpr char16_t GetPathSeparator() noexcept { return u'/'; }
    static constexpr char16_t GetDriveSeparator() noexcept { return u':'; }
    static constexpr char16_t GetExtensionSeparator() noexcept { return u'.'; }
    static constexpr const char16_t* GetComputerSeparator() noexcept { return u"//"; }

    const KXString& GetCompletePath() const noexcept { return path_; }
    operator const KXString&() const noexcept { return path_; }

    bool IsFilePath() const noexcept;
    bool IsDirectoryPath() const noexcept { return !IsFilePath(); }
    bool HasDrive() const noexcept { return false; }
    bool HasComputer() const noexcept { return false; }
    // Holds a separator anywhere.
    bool HasDirectory() const noexcept;
    // The last dot is not the first character of the path and no separator follows it.
    bool HasExtension() const noexcept;
    // The directory part begins with "/".
    bool IsAbsolute() const noexcept;

    KXString GetComputer() const { return KXString(); }
    KXString GetDrive() const { return KXString(); }
    // From the start through the last "/".
    KXString GetDirectory() const;
    KXString GetDriveAndDirectory() const { return GetDirectory(); }
    // After the last "/"; empty for a directory path.
    KXString GetFilename() const;
    // The file name up to its last dot.
    KXString GetBase() const;
    // After the last dot, unless a separator follows it; a dot at the very start counts here.
    KXString GetExtension() const;
    // The name between the first "/" and the next one: "dir" for "/dir/sub/f", "b" for "a/b/f".
    KXString GetHead() const;
    // The name between the last "/" and the one before it (or the start): "sub" for "/dir/sub/f".
    KXString GetTail() const;
    // Appends the names of the directory part in order: "/a/b/f" and "a/b/f" both give a, b.
    void GetPathLevels(std::vector<KXString>& levels) const;

    void SetDrive(char16_t) noexcept {}
    void SetDrive(const KXString&) noexcept {}
    void RemoveDrive() noexcept {}
    void SetComputer(const KXString&) noexcept {}
    void RemoveComputer() noexcept {}

    // Replaces the directory part by the directory, normalised and ending with exactly one "/"; an
    // empty directory removes it.
    void SetDirectory(const KXString& directory);
    // Takes the other path's directory part when it has one, if this path has none or `force`.
    void SetDriveAndDirectory(const KXPath& other, bool force);
    // A directory beginning with a separator replaces the directory part; any other is appended to it,
    // so that ".." steps up a level.
    KXPath& ChangeDirectory(const KXString& directory);
    KXPath ChangeDirectory(const KXString& directory) const;
    // Replaces the file name of a file path; appends to a directory path.
    void SetFileName(const KXString& name);
    // Nothing on a directory path; otherwise the old extension goes and the new one ("txt" or ".txt")
    // is appended.
    void SetExtension(const KXString& extension);
    void RemoveExtension();

    // Compares the texts, with regard to case.
    bool operator==(const KXPath& other) const noexcept { return path_ == other.path_; }

private:
    static KXString Normalize(const KXString& path);
    uint32_t LastSeparator() const noexcept;

    KXString path_;
};
