#include "KXObjectBlock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <new>
#include <thread>

#include "KXException.h"

// Every process that has the block open holds a shared lock on its file, which the system lets go of
// when the process ends, however it ends. Whoever closes the block and then gets the exclusive lock is
// the last user: it marks the block removed and unlinks the name. A process that opened the name just
// before sees the mark once it has its shared lock, and opens the name afresh.

namespace {

struct Header {
    std::atomic<uint32_t> ready;    // the object is set up
    std::atomic<uint32_t> removed;  // the name was unlinked: open it again
};
static_assert(std::atomic<uint32_t>::is_always_lock_free);
constexpr size_t kObjectOffset = 64;
static_assert(sizeof(Header) <= kObjectOffset);

// How long an opener waits for a creator to set a block up before it takes the block as left behind
// by a creator that died.
constexpr auto kSetUpWait = std::chrono::seconds(2);

[[noreturn]] void Fail(int code) {
    throw KXWindowsLastErrorException(code);
}

void Lock(int fd, int operation) {
    while (flock(fd, operation) != 0) {
        if (errno != EINTR) {
            Fail(errno);
        }
    }
}

// One name per user, kind and object name; the object name enters only as a hash, so that no name
// can reach outside the shared-memory folder.
std::string PathOf(const char* kind, const KXString& name) {
    uint64_t hash = 0xCBF29CE484222325u;
    for (uint32_t i = 0; i < name.Length(); ++i) {
        hash ^= name.c_str()[i];
        hash *= 0x100000001B3u;
    }
    char path[96];
    std::snprintf(path, sizeof path, "/orv23-%u-%s-%016llx", static_cast<unsigned>(geteuid()), kind,
                  static_cast<unsigned long long>(hash));
    return path;
}

}  // namespace

KXObjectBlock::KXObjectBlock(const char* kind, const KXString& name, size_t size,
                             const std::function<void(void*, bool)>& init, void (*destroy)(void*))
    : destroy_(destroy), blockSize_(kObjectOffset + size) {
    if (name.IsNull()) {
        block_ = ::operator new (blockSize_, std::align_val_t{kObjectOffset});
        object_ = static_cast<char*>(block_) + kObjectOffset;
        try {
            init(object_, false);
        } catch (...) {
            ::operator delete (block_, std::align_val_t{kObjectOffset});
            throw;
        }
        created_ = true;
        return;
    }
    OpenNamed(kind, name, init);
}

void KXObjectBlock::OpenNamed(const char* kind, const KXString& name,
                              const std::function<void(void*, bool)>& init) {
    path_ = PathOf(kind, name);
    const auto waitUntil = std::chrono::steady_clock::now() + kSetUpWait;
    for (;;) {
        bool create = true;
        fd_ = shm_open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd_ < 0 && errno == EEXIST) {
            create = false;
            fd_ = shm_open(path_.c_str(), O_RDWR | O_CLOEXEC, 0);
            if (fd_ < 0 && errno == ENOENT) {
                continue;  // unlinked in between
            }
        }
        if (fd_ < 0) {
            Fail(errno);
        }
        bool again = false;
        try {
            if (create) {
                // Openers wait in their shared lock until the object is set up.
                Lock(fd_, LOCK_EX);
                if (ftruncate(fd_, static_cast<off_t>(blockSize_)) != 0) {
                    Fail(errno);
                }
            } else {
                Lock(fd_, LOCK_SH);
            }
            struct stat status {};
            if (fstat(fd_, &status) != 0) {
                Fail(errno);
            }
            if (status.st_uid != geteuid()) {
                Fail(EACCES);  // made by someone else under our name
            }
            if (status.st_size != 0 && static_cast<size_t>(status.st_size) != blockSize_) {
                Fail(EINVAL);  // the name belongs to an object of another kind
            }
            if (status.st_size != 0) {
                block_ = mmap(nullptr, blockSize_, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
                if (block_ == MAP_FAILED) {
                    block_ = nullptr;
                    Fail(errno);
                }
            }
            auto* header = static_cast<Header*>(block_);
            if (create) {
                object_ = static_cast<char*>(block_) + kObjectOffset;
                init(object_, true);
                header->ready.store(1, std::memory_order_release);
                created_ = true;
                Lock(fd_, LOCK_SH);
            }
            if (!header || !header->ready.load(std::memory_order_acquire)) {
                if (std::chrono::steady_clock::now() < waitUntil) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                } else {
                    shm_unlink(path_.c_str());  // its creator died while setting it up
                }
                again = true;
            } else if (header->removed.load(std::memory_order_acquire)) {
                again = true;
            }
        } catch (...) {
            if (block_) {
                munmap(block_, blockSize_);
                block_ = nullptr;
            }
            if (create && !created_) {
                shm_unlink(path_.c_str());
            }
            close(fd_);
            throw;
        }
        if (!again) {
            object_ = static_cast<char*>(block_) + kObjectOffset;
            return;
        }
        if (block_) {
            munmap(block_, blockSize_);
            block_ = nullptr;
        }
        object_ = nullptr;
        created_ = false;
        close(fd_);
    }
}

KXObjectBlock::~KXObjectBlock() {
    if (path_.empty()) {
        destroy_(object_);
        ::operator delete (block_, std::align_val_t{kObjectOffset});
        return;
    }
    // The exclusive lock comes only when no other process holds the block open.
    if (flock(fd_, LOCK_EX | LOCK_NB) == 0) {
        static_cast<Header*>(block_)->removed.store(1, std::memory_order_release);
        shm_unlink(path_.c_str());
    }
    munmap(block_, blockSize_);
    close(fd_);
}
