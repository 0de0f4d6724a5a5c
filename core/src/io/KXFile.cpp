/*
 * Gives Win32 style file access over POSIX descriptors. Open translates access, sharing and
 * disposition into open flags and an advisory flock, and stores the descriptor only after every
 * step has succeeded, so a failed Open leaves the object closed. The reading, writing and
 * positioning methods work straight on that descriptor without a buffer of their own. The static
 * functions take names instead and go through StatusOf or the kxfs helpers.
 */
#include "KXFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "KXFileSystem.h"
#include "KXPath.h"

namespace {

bool IsSeparator(char16_t unit) noexcept {
    return unit == u'/' || unit == u'\\';
}

int OpenFlags(uint32_t access, uint32_t disposition, bool& truncate) {
    const bool read = access & (KXFile::GENERIC_READ | KXFile::GENERIC_ALL | KXFile::FILE_READ_DATA);
    const uint32_t writeData = KXFile::GENERIC_WRITE | KXFile::GENERIC_ALL | KXFile::FILE_WRITE_DATA;
    const bool write = access & (writeData | KXFile::FILE_APPEND_DATA);
    int flags = O_CLOEXEC | O_NOCTTY | (write ? (read ? O_RDWR : O_WRONLY) : O_RDONLY);
    // Append access without write access: O_APPEND makes the kernel place each write at the end of
    // the file.
    if (write && !(access & writeData)) {
        flags |= O_APPEND;
    }
    // A writable file is truncated only once the share lock is held.
    truncate = false;
    switch (disposition) {
        case KXFile::CREATE_NEW:
            return flags | O_CREAT | O_EXCL;
        case KXFile::CREATE_ALWAYS:
            truncate = write;
            return flags | O_CREAT | (write ? 0 : O_TRUNC);
        case KXFile::OPEN_EXISTING:
            return flags;
        case KXFile::OPEN_ALWAYS:
            return flags | O_CREAT;
        case KXFile::TRUNCATE_EXISTING:
            truncate = true;
            return write ? flags : -1;
        default:
            return -1;
    }
}

// Maps share modes to flock: a reader that does not share writing takes a shared lock, a writer an
// exclusive one. Two such readers get along, while a reader and a writer exclude each other.
// Whoever allows FILE_SHARE_WRITE takes no lock, and flock binds only programs that use it too.
int ShareLock(uint32_t access, uint32_t share, int openFlags) {
    if (share & KXFile::FILE_SHARE_WRITE) {
        return 0;
    }
    if ((openFlags & O_ACCMODE) != O_RDONLY) {
        return LOCK_EX;
    }
    return access ? LOCK_SH : 0;
}

template <class Call>
auto RetryOnInterrupt(Call call) {
    decltype(call()) result;
    do {
        result = call();
    } while (result < 0 && errno == EINTR);
    return result;
}

void CloseKeepingErrno(int fd) noexcept {
    const int savedErrno = errno;
    close(fd);
    errno = savedErrno;
}

bool StatusOf(const KXString& name, struct stat& status, bool followLinks) {
    std::string native;
    if (!kxfs::NativePath(KXPath(name), native)) {
        return false;
    }
    return (followLinks ? stat(native.c_str(), &status) : lstat(native.c_str(), &status)) == 0;
}

}  // namespace

KXFile::KXFile(const KXString& name, uint32_t desiredAccess, uint32_t shareMode, uint32_t creationDisposition,
               uint32_t flagsAndAttributes) {
    Open(name, desiredAccess, shareMode, creationDisposition, flagsAndAttributes);
}

bool KXFile::Open(const KXString& name, uint32_t desiredAccess, uint32_t shareMode,
                  uint32_t creationDisposition, uint32_t flagsAndAttributes) {
    Close();
    bool truncate = false;
    int flags = OpenFlags(desiredAccess, creationDisposition, truncate);
    std::string native;
    if (flags < 0) {
        errno = EINVAL;
        return false;
    }
    if (!kxfs::NativePath(KXPath(name), native)) {
        return false;
    }
    if (flagsAndAttributes & FILE_FLAG_WRITE_THROUGH) {
        flags |= O_DSYNC;
    }
    const mode_t mode = (flagsAndAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
    // The mode counts only when this call creates the file, and is narrowed by the umask. With
    // 0444 the new file is still writable through a descriptor opened for writing here.
    const int fd = RetryOnInterrupt([&] { return open(native.c_str(), flags, mode); });
    if (fd < 0) {
        return false;
    }
    struct stat status;
    if (fstat(fd, &status) != 0) {
        CloseKeepingErrno(fd);
        return false;
    }
    // A read-only open of a directory succeeds, so directories are turned away here. errno is set
    // after close, which could change it.
    if (S_ISDIR(status.st_mode)) {
        close(fd);
        errno = EISDIR;
        return false;
    }
    const int lock = ShareLock(desiredAccess, shareMode, flags);
    // LOCK_NB makes a conflicting lock fail at once with EWOULDBLOCK rather than wait.
    if (lock && RetryOnInterrupt([&] { return flock(fd, lock | LOCK_NB); }) != 0) {
        CloseKeepingErrno(fd);
        return false;
    }
    if (truncate && RetryOnInterrupt([&] { return ftruncate(fd, 0); }) != 0) {
        CloseKeepingErrno(fd);
        return false;
    }
    fd_ = fd;
    return true;
}

void KXFile::Close() noexcept {
    if (fd_ >= 0) {
        // Closing releases the share lock too.
        close(fd_);
        fd_ = -1;
    }
}

void* KXFile::GetFd() const noexcept {
    // Descriptor 0 becomes a null pointer and a closed file the pointer form of -1, so compare
    // with -1, not with null.
    return reinterpret_cast<void*>(static_cast<intptr_t>(fd_));
}

bool KXFile::IsReadOnly() const noexcept {
    struct stat status;
    // Judges by the permission bits of the file, not by how it was opened: 0444 is read-only, 0644
    // is not.
    return IsOpen() && fstat(fd_, &status) == 0 && (status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

uint32_t KXFile::Read(void* buffer, uint32_t count) noexcept {
    if (!IsOpen()) {
        errno = EBADF;
        return 0;
    }
    uint32_t done = 0;
    // One read may return fewer bytes than asked, as from a pipe, so it goes on until count is
    // reached. A short result means the end or an error.
    while (done < count) {
        const ssize_t n =
            RetryOnInterrupt([&] { return read(fd_, static_cast<char*>(buffer) + done, count - done); });
        if (n <= 0) {
            break;
        }
        done += static_cast<uint32_t>(n);
    }
    return done;
}

uint32_t KXFile::Write(const void* buffer, uint32_t count) noexcept {
    if (!IsOpen()) {
        errno = EBADF;
        return 0;
    }
    uint32_t done = 0;
    while (done < count) {
        const ssize_t n = RetryOnInterrupt(
            [&] { return write(fd_, static_cast<const char*>(buffer) + done, count - done); });
        if (n <= 0) {
            break;
        }
        done += static_cast<uint32_t>(n);
    }
    return done;
}

bool KXFile::Seek(int32_t origin, int64_t distance) const noexcept {
    static constexpr int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    errno = 0;
    if (!IsOpen()) {
        errno = EBADF;
        return false;
    }
    if (origin < kBegin || origin > kEnd) {
        errno = EINVAL;
        return false;
    }
    return lseek(fd_, distance, kWhence[origin]) >= 0;
}

int64_t KXFile::Tell() const noexcept {
    errno = 0;
    if (!IsOpen()) {
        errno = EBADF;
        return -1;
    }
    return lseek(fd_, 0, SEEK_CUR);
}

int64_t KXFile::Size() const noexcept {
    // Moves the descriptor to the end and back, so no other thread may read or write through it
    // meanwhile. Where the position cannot be told, as on a pipe, the result is -1.
    const int64_t position = Tell();
    if (position < 0) {
        return -1;
    }
    const int64_t end = lseek(fd_, 0, SEEK_END);
    lseek(fd_, position, SEEK_SET);
    return end;
}

bool KXFile::IsEOF() const noexcept {
    const int64_t position = Tell();
    // Needs no read first: an empty file is at its end as soon as it is opened. A position beyond
    // the end does not count.
    return position >= 0 && Size() == position;
}

bool KXFile::Flush() noexcept {
    if (!IsOpen()) {
        errno = EBADF;
        return false;
    }
    return fsync(fd_) == 0;
}

bool KXFile::Exists(const KXString& name) {
    if (!name.IsNull() && IsSeparator(name[name.Length() - 1])) {
        // "/data/" is searched as "/data/.", the entry that stands for the directory itself.
        return kxfs::SearchFinds(name + u'.');
    }
    return kxfs::SearchFinds(name);
}

bool KXFile::Remove(const KXString& name) {
    std::string native;
    struct stat status;
    // Links are not followed, so a link is removed itself and not taken for the directory it may
    // point to.
    if (!StatusOf(name, status, false) || !kxfs::NativePath(KXPath(name), native)) {
        return false;
    }
    return (S_ISDIR(status.st_mode) ? rmdir(native.c_str()) : unlink(native.c_str())) == 0;
}

bool KXFile::RemoveIfExists(const KXString& name) {
    return !Exists(name) || Remove(name);
}

bool KXFile::Rename(const KXString& oldName, const KXString& newName) {
    if (!Exists(oldName)) {
        return false;
    }
    // rename replaces a file in one step; only a directory in the way has to go first, unless it is
    // the very entry being renamed.
    struct stat oldStatus;
    struct stat newStatus;
    if (StatusOf(newName, newStatus, false) && S_ISDIR(newStatus.st_mode) &&
        !(StatusOf(oldName, oldStatus, false) && oldStatus.st_dev == newStatus.st_dev &&
          oldStatus.st_ino == newStatus.st_ino)) {
        // The result does not matter: a directory that is not empty stays, and rename then fails.
        Remove(newName);
    }
    std::string oldNative;
    std::string newNative;
    return kxfs::NativePath(KXPath(oldName), oldNative) && kxfs::NativePath(KXPath(newName), newNative) &&
           rename(oldNative.c_str(), newNative.c_str()) == 0;
}

bool KXFile::Compare(const KXString& firstName, const KXString& secondName) {
    KXFile first(firstName, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                 FILE_ATTRIBUTE_NORMAL);
    KXFile second(secondName, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                  FILE_ATTRIBUTE_NORMAL);
    if (!first.IsOpen() || !second.IsOpen() || first.Size() != second.Size()) {
        return false;
    }
    static constexpr uint32_t kBlock = 16384;
    unsigned char firstBytes[kBlock];
    unsigned char secondBytes[kBlock];
    for (;;) {
        // With equal sizes the blocks run in step. 20000 bytes take rounds of 16384 and 3616;
        // exactly 16384 take a second round of 0, where memcmp compares nothing and the short
        // count ends the loop.
        const uint32_t n = first.Read(firstBytes, kBlock);
        if (second.Read(secondBytes, kBlock) != n || std::memcmp(firstBytes, secondBytes, n) != 0) {
            return false;
        }
        if (n < kBlock) {
            return true;
        }
    }
}

int64_t KXFile::GetLastWriteTime(const KXString& name) {
    struct stat status;
    // Whole seconds since the Unix epoch, for the target of a link; 0 stands for failure.
    return StatusOf(name, status, true) ? static_cast<int64_t>(status.st_mtime) : 0;
}
