// A file opened by descriptor for raw reading and writing, and tests and operations on files by
// name. Nothing here throws: a failure answers false, 0, -1 or an empty string and leaves its reason
// in errno.
//
// Opening takes the four values of the original platform's file-creation call (the constants below):
// desired access, share mode, creation disposition, and flags and attributes. Share modes become
// advisory locks (flock) between the holders of KXFile objects, in this or another process: a handle
// that writes and does not share writing holds the file exclusively, one that only reads and does not
// share writing holds it shared, and any other holds no lock; an open that the lock refuses fails
// with EWOULDBLOCK before it changes the file. Of the flags, FILE_ATTRIBUTE_READONLY (a new file is
// made without write permission) and FILE_FLAG_WRITE_THROUGH (synchronous writes) count; the others
// are ignored. A directory does not open as a file (EISDIR).
#pragma once

#include <cstdint>

#include "KXString.h"

class KXFile {
public:
    // Desired access.
    static constexpr uint32_t GENERIC_READ = 0x80000000;
    static constexpr uint32_t GENERIC_WRITE = 0x40000000;
    static constexpr uint32_t GENERIC_ALL = 0x10000000;
    static constexpr uint32_t FILE_READ_DATA = 0x0001;
    static constexpr uint32_t FILE_WRITE_DATA = 0x0002;
    // Without FILE_WRITE_DATA or GENERIC_WRITE: every write goes to the end of the file.
    static constexpr uint32_t FILE_APPEND_DATA = 0x0004;
    // Share mode.
    static constexpr uint32_t FILE_SHARE_READ = 0x0001;
    static constexpr uint32_t FILE_SHARE_WRITE = 0x0002;
    static constexpr uint32_t FILE_SHARE_DELETE = 0x0004;
    // Creation disposition.
    static constexpr uint32_t CREATE_NEW = 1;
    static constexpr uint32_t CREATE_ALWAYS = 2;
    static constexpr uint32_t OPEN_EXISTING = 3;
    static constexpr uint32_t OPEN_ALWAYS = 4;
    // Needs write access.
    static constexpr uint32_t TRUNCATE_EXISTING = 5;
    // Flags and attributes.
    static constexpr uint32_t FILE_ATTRIBUTE_READONLY = 0x00000001;
    static constexpr uint32_t FILE_ATTRIBUTE_NORMAL = 0x00000080;
    static constexpr uint32_t FILE_FLAG_WRITE_THROUGH = 0x80000000;
    // Seek origins.
    static constexpr int32_t kBegin = 0;
    static constexpr int32_t kCurrent = 1;
    static constexpr int32_t kEnd = 2;

    KXFile() noexcept = default;
    // Opens at once; IsOpen tells whether it worked.
    KXFile(const KXString& name, uint32_t desiredAccess, uint32_t shareMode, uint32_t creationDisposition,
           uint32_t flagsAndAttributes);
    KXFile(const KXFile&) = delete;
    KXFile& operator=(const KXFile&) = delete;
    ~KXFile() { Close(); }

    // Closes a file already open first.
    bool Open(const KXString& name, uint32_t desiredAccess, uint32_t shareMode, uint32_t creationDisposition,
              uint32_t flagsAndAttributes);
    void Close() noexcept;
    bool IsOpen() const noexcept { return fd_ >= 0; }
    // The descriptor as an untyped pointer; all bits set while closed.
    void* GetFd() const noexcept;

    // Whether the file gives nobody write permission, the counterpart of the read-only attribute.
    bool IsReadOnly() const noexcept;

    // The bytes transferred; 0 when closed or on failure. Writes everything unless the system fails.
    uint32_t Read(void* buffer, uint32_t count) noexcept;
    uint32_t Write(const void* buffer, uint32_t count) noexcept;
    // From kBegin, kCurrent or kEnd. errno is 0 after a successful move.
    bool Seek(int32_t origin, int64_t distance) const noexcept;
    // -1 when closed or on failure.
    int64_t Tell() const noexcept;
    int64_t Size() const noexcept;
    // Whether the position is at the end; the position does not change.
    bool IsEOF() const noexcept;
    // Whether the system wrote the file's data to its storage.
    bool Flush() noexcept;

    // Whether an entry of that name exists; a name ending with a separator finds only a directory; a
    // name with wildcards ("*", "?") exists when any entry of its directory matches.
    static bool Exists(const KXString& name);
    // A directory (which must be empty) or any other entry; a link is removed, not what it points to.
    static bool Remove(const KXString& name);
    // True when nothing of that name exists.
    static bool RemoveIfExists(const KXString& name);
    // False when the old name does not exist. An existing file of the new name is replaced in one
    // step, so that a failed move leaves it as it was; an empty directory of that name is removed.
    static bool Rename(const KXString& oldName, const KXString& newName);
    // Whether both files exist and hold the same bytes.
    static bool Compare(const KXString& firstName, const KXString& secondName);
    // The time of the file's last modification in seconds since 1970-01-01 UTC; 0 when its status
    // cannot be read.
    static int64_t GetLastWriteTime(const KXString& name);

private:
    int fd_ = -1;
};
