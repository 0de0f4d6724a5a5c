/*
 * Keeps registry keys in two text files, one for the machine and one for the user, behind
 * functions shaped like the Win32 registry calls. A handle holds a root, a store and a path of
 * names instead of a pointer into a tree, so calls look their key up anew. Reads go through
 * WithKey, which answers from a mounted tree or from the cached copy of the file. Writes go
 * through Hive::Modify, which takes the lock file, rereads a changed store file, edits the tree
 * and saves it. Guarded turns standard exceptions into status codes.
 */
#include "WinRegistry.h"

#include <fcntl.h>
#include <pthread.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>
#include <utility>

#include "WinModulePath.h"
#include "WinRegistryTree.h"
#include "WinText.h"

namespace orvwin {

using detail::EqualNoCase;
using detail::FoldCase;
using detail::Key;
using detail::Value;

namespace {

// A request for one of these rights makes Grant ask whether the store can be changed; without them
// and without MAXIMUM_ALLOWED that check is skipped.
constexpr REGSAM kWriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK |
                                0x00010000 /* DELETE */ | 0x00040000 /* WRITE_DAC */ |
                                0x00080000 /* WRITE_OWNER */;

// Text of the latest problem on this thread. A successful call does not clear it, and some
// failures, such as a missing key, set no text, so it may describe an earlier call.
thread_local std::string tProblem;

// Hands back the status it is given, so that a caller can record the text and return in one
// statement.
LSTATUS Problem(LSTATUS status, std::string text) {
    tProblem = std::move(text);
    return status;
}

LSTATUS StatusOfErrno(int error) {
    switch (error) {
        case EACCES:
        case EPERM:
        case EROFS:
            return ERROR_ACCESS_DENIED;
        case ENOSPC:
        case EDQUOT:
            return ERROR_DISK_FULL;
        case ENOMEM:
            return ERROR_OUTOFMEMORY;
        // Other errors share one status; the strerror text that ErrnoProblem adds still tells them
        // apart.
        default:
            return ERROR_REGISTRY_IO_FAILED;
    }
}

LSTATUS ErrnoProblem(const std::string& what, const std::string& path) {
    // errno is copied first, because building the strings below may change it.
    const int error = errno;
    return Problem(StatusOfErrno(error), what + " " + path + ": " + std::strerror(error));
}

// Owns a descriptor until the scope ends, so that early returns leak nothing. For the lock file,
// closing the descriptor is also what gives the lock up.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    int get() const { return fd_; }
    // Leaves -1 behind, so that the destructor does not close the same number again, which by then
    // may belong to another file.
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// write may take only part of the text: with 100 bytes to go and 60 taken, the next round offers
// the last 40 from offset 60. A return of zero counts as failure, so the loop cannot spin without
// progress.
bool WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Writers wait for the lock in the kernel's queue (a lock of the open file description, handed on
// as its holder lets go), so that none loses every race to one that takes it again at once. A write
// holds it for milliseconds; one that holds it for a minute is stuck, and waiting on would hang this
// process too.
std::atomic<int64_t> glbLockWaitLimit{60000};  // milliseconds

// The zeroed struct leaves a length of 0, which means up to the end of the file however long it
// is, so an empty lock file is covered too. It also leaves l_pid at 0, which the F_OFD commands
// demand.
struct flock WholeFileForWriting() {
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    return range;
}

// Shared by Lock and its waiting thread, and kept on the stack of Lock. A cancelled wait leaves
// the starting values, result -1 with error 0, and Lock reads that pair as a timeout.
struct LockWait {
    int fd;
    struct flock range = WholeFileForWriting();
    int result = -1;
    int error = 0;
};

// Runs on a thread of its own so that the wait can be bounded: a blocking fcntl is a cancellation
// point, and the lock belongs to the file description, not to the thread that took it. (No locals
// here: the address sanitizer leaves the frames that a cancellation unwinds marked.)
void* WaitForLock(void* arg) {
    auto* wait = static_cast<LockWait*>(arg);
    do {
        wait->result = fcntl(wait->fd, F_OFD_SETLKW, &wait->range);
    } while (wait->result != 0 && errno == EINTR);
    wait->error = errno;
    return nullptr;
}

// Takes the write lock in up to two steps: an attempt that does not block, then a bounded wait on
// a helper thread. Most of the cost is thus paid only when another writer is active. The
// descriptor must stay open for as long as the lock is needed.
LSTATUS Lock(int fd, const std::string& path) {
    struct flock range = WholeFileForWriting();
    if (fcntl(fd, F_OFD_SETLK, &range) == 0) {
        return ERROR_SUCCESS;
    }
    // These two codes mean that another writer holds the lock; with other errors waiting would not
    // help.
    if (errno != EAGAIN && errno != EACCES) {
        return ErrnoProblem("cannot lock", path);
    }
    LockWait wait{fd};
    pthread_t waiter;
    // pthread_create returns its error instead of setting errno, which is where ErrnoProblem
    // looks.
    if (const int error = pthread_create(&waiter, nullptr, WaitForLock, &wait)) {
        errno = error;
        return ErrnoProblem("cannot wait for the lock", path);
    }
    const std::chrono::milliseconds limit(glbLockWaitLimit.load());
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    // tv_nsec must stay below one billion, so whole seconds are carried over. With a limit of 1500
    // ms and tv_nsec at 700000000 the sum is 1200000000: tv_sec grows by 1 + 1 and tv_nsec becomes
    // 200000000. The monotonic clock keeps changes of the wall clock out of the wait.
    const int64_t nanoseconds = deadline.tv_nsec + (limit.count() % 1000) * 1000000;
    deadline.tv_sec += static_cast<time_t>(limit.count() / 1000 + nanoseconds / 1000000000);
    deadline.tv_nsec = static_cast<long>(nanoseconds % 1000000000);
    if (pthread_clockjoin_np(waiter, nullptr, CLOCK_MONOTONIC, &deadline) != 0) {
        pthread_cancel(waiter);
        // The thread writes to `wait` in this stack frame, so it must have ended before the
        // outcome is read or the function returns.
        pthread_join(waiter, nullptr);
    }
    if (wait.result == 0) {
        return ERROR_SUCCESS;  // also when the lock came just as the wait was given up
    }
    if (wait.error != 0) {
        errno = wait.error;
        return ErrnoProblem("cannot lock", path);
    }
    // A limit of 60000 is shown as "60 s", one of 1500 as "1500 ms".
    const std::string waited = limit.count() % 1000 == 0 ? std::to_string(limit.count() / 1000) + " s"
                                                         : std::to_string(limit.count()) + " ms";
    return Problem(ERROR_LOCK_VIOLATION, "cannot lock " + path + ": waited " + waited +
                                             " while other writers held it; one of them may be stuck");
}

// stat follows symbolic links, so a link to a folder counts as a folder.
bool IsDirectory(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

namespace detail {

// One store file and the tree it held when last read. A reader reloads the file when it changed
// (a writer replaces it by rename, so a changed file is a new inode); a writer holds the folder's
// lock file from reading the file to renaming its successor into place.
class Hive {
public:
    // An empty folder means that there is no store: reads see an empty tree and Modify refuses.
    // `machine` decides the modes of new files and folders and the heading of the file.
    Hive(std::string folder, bool machine)
        : folder_(std::move(folder)),
          file_(folder_.empty() ? std::string() : folder_ + "/registry.txt"),
          machine_(machine) {}

    const std::string& File() const { return file_; }

    // f(const Key& root) -> LSTATUS
    template <class F>
    LSTATUS Read(F&& f) {
        // The mutex is not recursive and stays locked while f runs, so f must not call into the
        // same Hive. It must not keep pointers into the tree either, since a later refresh may
        // replace it. Readers need no lock file: rename gives them the whole old file or the whole
        // new one.
        std::lock_guard lock(mutex_);
        if (const LSTATUS status = RefreshLocked()) {
            return status;
        }
        return f(static_cast<const Key&>(root_));
    }

    // f(Key& root, bool& changed) -> LSTATUS; the file is written when `changed` comes back true.
    template <class F>
    LSTATUS Modify(F&& f) {
        std::lock_guard lock(mutex_);
        if (folder_.empty()) {
            return Problem(ERROR_ACCESS_DENIED, "no home folder to keep the user keys in");
        }
        if (const LSTATUS status = MakeFolder()) {
            return status;
        }
        const std::string lockPath = folder_ + "/registry.lock";
        // The lock sits on a file of its own because each save replaces the store file: a lock on
        // the old inode would not keep out a writer that opens the new one.
        Fd lockFd(open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, machine_ ? 0644 : 0600));
        if (lockFd.get() < 0) {
            return ErrnoProblem("cannot open the lock file", lockPath);
        }
        if (const LSTATUS status = Lock(lockFd.get(), lockPath)) {
            return status;
        }
        // The store file is looked at only now that the lock is held, so that changes saved by
        // others during the wait are kept. A damaged file ends the call here, before f runs or
        // anything is written.
        if (const LSTATUS status = RefreshLocked()) {
            return status;
        }
        bool changed = false;
        LSTATUS status = ERROR_SUCCESS;
        try {
            status = f(root_, changed);
        } catch (...) {
            loaded_ = false;  // the tree may be half changed: read the file again
            throw;
        }
        // f reports whether it changed the tree; when it did not, the file is left alone.
        if (changed) {
            if (const LSTATUS saved = SaveLocked()) {
                // The tree in memory holds a change that was not saved, so the next call has to
                // read the file again.
                loaded_ = false;
                return saved;
            }
        }
        return status;
    }

    // Whether this process may change the file: the file (when there is one) and the folder that
    // holds it, or the nearest folder that exists on the way to it, are writable.
    bool Writable() const {
        if (folder_.empty()) {
            return false;
        }
        struct stat st {};
        // A missing file is no obstacle, as it can be created. AT_EACCESS asks on behalf of the
        // effective user, the one that open and rename will act for.
        if (stat(file_.c_str(), &st) == 0 && faccessat(AT_FDCWD, file_.c_str(), W_OK, AT_EACCESS) != 0) {
            return false;
        }
        // Climbs to the nearest folder that exists: for /home/u/.config/orv23 with no .config yet,
        // it tries that path, then /home/u/.config, then /home/u, whose answer counts. DirectoryOf
        // ends at "/" or ".", which stops the climb.
        for (std::string dir = folder_;;) {
            if (faccessat(AT_FDCWD, dir.c_str(), W_OK, AT_EACCESS) == 0) {
                return IsDirectory(dir);
            }
            if (errno != ENOENT || dir == "/" || dir == ".") {
                return false;
            }
            dir = DirectoryOf(dir);
        }
    }

private:
    // What stat said of the file that root_ was read from or saved to; a fresh stat is compared
    // with it to see whether the cached tree still holds. The default value, with `exists` false,
    // stands for no file.
    struct FileId {
        bool exists = false;
        dev_t dev = 0;
        ino_t ino = 0;
        off_t size = 0;
        int64_t mtimeSec = 0;
        int64_t mtimeNsec = 0;
        mode_t mode = 0;
        gid_t gid = 0;

        static FileId Of(const struct stat& st) {
            return {true,       st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec,
                    st.st_mode, st.st_gid};
        }
        bool operator==(const FileId& o) const {
            return exists == o.exists && dev == o.dev && ino == o.ino && size == o.size &&
                   mtimeSec == o.mtimeSec && mtimeNsec == o.mtimeNsec;
        }
    };

    // The tree and the report of its damage belong together, so they are cleared together.
    void Reset() {
        root_ = Key{};
        state_ = ERROR_SUCCESS;
        problem_.clear();
    }

    // Brings root_ in line with the file, parsing it only when it differs from id_. The caller
    // must hold mutex_.
    LSTATUS RefreshLocked() {
        struct stat st {};
        if (folder_.empty() || stat(file_.c_str(), &st) != 0) {
            // A missing file or folder is an empty registry, not an error. The tree is emptied
            // only on the first look or when a file was there before.
            if (folder_.empty() || errno == ENOENT || errno == ENOTDIR) {
                if (!loaded_ || id_.exists) {
                    Reset();
                    id_ = FileId{};
                    loaded_ = true;
                }
                return ERROR_SUCCESS;
            }
            return ErrnoProblem("cannot look at", file_);
        }
        if (loaded_ && id_ == FileId::Of(st)) {
            return state_ ? Problem(state_, problem_) : ERROR_SUCCESS;
        }
        // Tested before open, since opening a FIFO for reading would block until a writer appears.
        if (!S_ISREG(st.st_mode)) {
            return Problem(ERROR_REGISTRY_IO_FAILED, file_ + " is not a regular file");
        }
        Fd fd(open(file_.c_str(), O_RDONLY | O_CLOEXEC));
        // st is filled again from the open descriptor: the file may have been replaced since the
        // first stat, and id_ must describe the file whose bytes are read.
        if (fd.get() < 0 || fstat(fd.get(), &st) != 0) {
            return ErrnoProblem("cannot read", file_);
        }
        std::string text;
        text.reserve(static_cast<size_t>(st.st_size));
        char buffer[65536];
        for (;;) {
            const ssize_t n = read(fd.get(), buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                return ErrnoProblem("cannot read", file_);
            }
            if (n == 0) {
                break;
            }
            text.append(buffer, static_cast<size_t>(n));
        }
        // The old tree goes only after the whole file has been read, so a failed read leaves root_
        // and id_ as they were and the next call tries again.
        Reset();
        std::string error;
        if (!detail::ReadStoreText(text, root_, error)) {
            // Nothing of a damaged file is served, so that no key seems missing; the file is never
            // written over until someone repairs it.
            root_ = Key{};
            state_ = ERROR_REGISTRY_CORRUPT;
            problem_ = "registry file " + file_ + " is damaged (" + error +
                       "); its keys cannot be used until it is repaired";
            std::fprintf(stderr, "orv23: %s\n", problem_.c_str());
        }
        // Recorded for a damaged file too: later calls then return the stored problem at once,
        // without parsing the file and writing to stderr each time.
        id_ = FileId::Of(st);
        loaded_ = true;
        return state_ ? Problem(state_, problem_) : ERROR_SUCCESS;
    }

    // Makes the missing folders from the top down. For /etc/orv23 the search starts at index 1,
    // past the leading slash, and finds the slash at 4, which gives /etc; the next search finds
    // none, which gives the whole path. EEXIST may also stand for a plain file of that name, hence
    // the test at the end.
    LSTATUS MakeFolder() {
        if (IsDirectory(folder_)) {
            return ERROR_SUCCESS;
        }
        const mode_t mode = machine_ ? 0755 : 0700;
        for (size_t slash = 1;; ++slash) {
            slash = folder_.find('/', slash);
            const std::string dir = folder_.substr(0, slash);
            if (mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) {
                return ErrnoProblem("cannot make the folder", dir);
            }
            if (slash == std::string::npos) {
                return IsDirectory(folder_) ? ERROR_SUCCESS
                                            : Problem(ERROR_REGISTRY_IO_FAILED, folder_ + " is not a folder");
            }
        }
    }

    // Writes the tree to a temporary file beside the store file and renames it into place, so that
    // the store file is always either the old or the new one.
    LSTATUS SaveLocked() {
        const std::string text = detail::WriteStoreText(
            root_, machine_ ? "machine keys (HKEY_LOCAL_MACHINE)" : "user keys (HKEY_CURRENT_USER)");
        // The temporary file has to be in the same folder, because rename works only within one
        // file system. mkostemp fills in the X's in place, so temp then holds the real name for
        // rename and unlink.
        std::string temp = folder_ + "/.registry.txt.XXXXXX";
        Fd fd(mkostemp(temp.data(), O_CLOEXEC));
        if (fd.get() < 0) {
            return ErrnoProblem("cannot make a temporary file in", folder_);
        }
        // Keep the group and permissions an administrator gave the file (the group only when we
        // belong to it).
        if (id_.exists && fchown(fd.get(), static_cast<uid_t>(-1), id_.gid) != 0) {
            // A refused change of group is no failure. Clearing errno keeps it out of the message
            // if a later step fails without setting errno, as a write that returns 0 does.
            errno = 0;
        }
        const mode_t mode = id_.exists ? (id_.mode & 07777) : (machine_ ? 0644 : 0600);
        // The order matters. The mode comes after fchown, which may clear set-id bits. fsync comes
        // before the rename, so that a crash does not leave the new name on data that never
        // reached the disk. close is checked because some file systems report write errors only
        // there, and release keeps the destructor from closing the descriptor twice.
        if (fchmod(fd.get(), mode) != 0 || !WriteAll(fd.get(), text) || fsync(fd.get()) != 0 ||
            close(fd.release()) != 0) {
            // The status is made before unlink, which may change errno.
            const LSTATUS status = ErrnoProblem("cannot write", temp);
            unlink(temp.c_str());
            return status;
        }
        if (rename(temp.c_str(), file_.c_str()) != 0) {
            const LSTATUS status = ErrnoProblem("cannot replace", file_);
            unlink(temp.c_str());
            return status;
        }
        struct stat st {};
        if (stat(file_.c_str(), &st) != 0) {
            loaded_ = false;
        } else {
            // Marks the tree in memory as matching the file just saved, so that the next call need
            // not parse it. The lock is still held, so no writer that respects it has replaced the
            // file in between.
            id_ = FileId::Of(st);
        }
        return ERROR_SUCCESS;
    }

    std::mutex mutex_;
    const std::string folder_;
    const std::string file_;
    const bool machine_;
    bool loaded_ = false;
    FileId id_;
    LSTATUS state_ = ERROR_SUCCESS;  // ERROR_REGISTRY_CORRUPT while the file is damaged
    std::string problem_;
    Key root_;
};

// What an open handle refers to. Because it names the key, the tree can be reloaded under it, and
// a key deleted meanwhile shows up as ERROR_KEY_DELETED. The shared pointer keeps the hive alive
// even after other folders have been set.
struct OpenKey {
    PredefinedKey root = PredefinedKey::None;
    std::shared_ptr<Hive> hive;
    std::vector<std::u16string> path;  // below the root
    REGSAM access = 0;
};

}  // namespace detail

using detail::Hive;
using detail::OpenKey;

namespace {

// A virtual tree and the place below `root` where it shows up. The path has at least one name,
// which RegMountVirtualTree checks.
struct Mount {
    PredefinedKey root;
    std::vector<std::u16string> path;
    std::shared_ptr<const RegVirtualTree> tree;
};

struct Folders {
    std::string machine;
    std::string user;
};

// Read once: the environment's choice of folders.
Folders FoldersFromEnvironment() {
    Folders folders;
    // ORV_ETC wins without a test that the folder exists. The next two choices have to exist, and
    // /etc/orv23 is the answer when neither does.
    const char* etc = getenv("ORV_ETC");
    if (etc && *etc) {
        folders.machine = etc;
    } else if (IsDirectory("/etc/orv23")) {
        folders.machine = "/etc/orv23";
    } else {
        // The address of this function identifies the module it was linked into. For
        // /opt/x/lib/liba.so, taking the folder twice gives /opt/x, so /opt/x/etc/orv23 is tried.
        const std::string library = ModulePathOf(reinterpret_cast<const void*>(&FoldersFromEnvironment));
        const std::string prefixEtc =
            library.empty() ? std::string() : DirectoryOf(DirectoryOf(library)) + "/etc/orv23";
        folders.machine = !prefixEtc.empty() && IsDirectory(prefixEtc) ? prefixEtc : "/etc/orv23";
    }
    const char* config = getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored, as the XDG rules ask; with one, the store would
    // depend on the working directory.
    if (config && config[0] == '/') {
        folders.user = std::string(config) + "/orv23";
    } else {
        std::string home;
        if (const char* h = getenv("HOME"); h && *h) {
            home = h;
        } else {
            struct passwd pw {};
            struct passwd* found = nullptr;
            char buffer[4096];
            // The account database is the last resort for a process without HOME. If it has no
            // answer either, the user folder stays empty, which Hive takes as having no store.
            if (getpwuid_r(geteuid(), &pw, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir) {
                home = found->pw_dir;
            }
        }
        folders.user = home.empty() ? std::string() : home + "/.config/orv23";
    }
    return folders;
}

class Store {
public:
    static Store& Instance() {
        // Never destroyed: libraries may read the registry while the process ends.
        static Store* store = new Store;
        return *store;
    }

    // Makes both hives on the first call, so the environment is read once, or not at all when
    // SetFolders came first. A root other than LocalMachine gets the user hive.
    std::shared_ptr<Hive> HiveOf(PredefinedKey root) {
        std::lock_guard lock(mutex_);
        if (!machine_) {
            const Folders folders = FoldersFromEnvironment();
            machine_ = std::make_shared<Hive>(folders.machine, true);
            user_ = std::make_shared<Hive>(folders.user, false);
        }
        return root == PredefinedKey::LocalMachine ? machine_ : user_;
    }

    // Open handles hold their own hive and stay with the old folders; calls that start from a
    // predefined key use the new ones.
    void SetFolders(const std::string& machine, const std::string& user) {
        std::lock_guard lock(mutex_);
        machine_ = std::make_shared<Hive>(machine, true);
        user_ = std::make_shared<Hive>(user, false);
    }

    // Returns a copy, so that callers can go through the mounts without the lock. The shared
    // pointers keep a tree alive that is unmounted meanwhile.
    std::vector<std::shared_ptr<const Mount>> Mounts() {
        std::lock_guard lock(mutex_);
        return mounts_;
    }

    void SetMount(PredefinedKey root, std::vector<std::u16string> path,
                  std::shared_ptr<const RegVirtualTree> tree) {
        std::lock_guard lock(mutex_);
        // A path, compared without regard to case, carries at most one mount: a new tree replaces
        // the old one, and a null tree just removes it.
        std::erase_if(mounts_, [&](const std::shared_ptr<const Mount>& m) {
            return m->root == root &&
                   std::equal(m->path.begin(), m->path.end(), path.begin(), path.end(), EqualNoCase);
        });
        if (tree) {
            mounts_.push_back(std::make_shared<const Mount>(Mount{root, std::move(path), std::move(tree)}));
        }
    }

private:
    std::mutex mutex_;
    std::shared_ptr<Hive> machine_;
    std::shared_ptr<Hive> user_;
    std::vector<std::shared_ptr<const Mount>> mounts_;
};

// Where a key lies with respect to the mounted trees.
struct Placement {
    std::shared_ptr<const Mount> mount;         // set when the key lies in a mounted tree,
    std::vector<std::u16string> rest;           // at this path below its mount point
    bool aboveMount = false;                    // a key on the way to a mount point
    std::vector<std::u16string> mountChildren;  // then the names of the keys on the way below it
};

// Compares the path with the mounts under the same root. With a tree mounted at A\B\C, the path
// A\B\C\D lies in it with D as the rest, while the path A is above it with B as the child on the
// way.
Placement Place(PredefinedKey root, const std::vector<std::u16string>& path) {
    Placement place;
    for (const auto& mount : Store::Instance().Mounts()) {
        if (mount->root != root) {
            continue;
        }
        const size_t common = std::min(path.size(), mount->path.size());
        if (!std::equal(path.begin(), path.begin() + static_cast<ptrdiff_t>(common), mount->path.begin(),
                        EqualNoCase)) {
            continue;
        }
        if (path.size() >= mount->path.size()) {
            // Of several mounts that cover the path, the deepest one wins.
            if (!place.mount || mount->path.size() > place.mount->path.size()) {
                place.mount = mount;
            }
        } else {
            place.aboveMount = true;
            const std::u16string& child = mount->path[path.size()];
            // Mounts at A\B\C and A\B\D lead through the same child of A, which must be listed
            // once.
            if (std::none_of(place.mountChildren.begin(), place.mountChildren.end(),
                             [&](const std::u16string& c) { return EqualNoCase(c, child); })) {
                place.mountChildren.push_back(child);
            }
        }
    }
    if (place.mount) {
        place.rest.assign(path.begin() + static_cast<ptrdiff_t>(place.mount->path.size()), path.end());
    }
    return place;
}

// The key at `rest` below a mount point, read from its tree; false when there is none.
bool ReadMounted(const Mount& mount, const std::vector<std::u16string>& rest, Key& key) {
    RegKeyContent content;
    std::vector<std::u16string> path;
    try {
        if (!mount.tree->ReadKey(path, content)) {
            return false;
        }
        // The tree is asked for each key on the way, because it is given names in its own
        // spelling: a request for "fonts" finds "Fonts" and goes down with that.
        for (const std::u16string& name : rest) {
            const auto found = std::find_if(content.subKeys.begin(), content.subKeys.end(),
                                            [&](const std::u16string& s) { return EqualNoCase(s, name); });
            if (found == content.subKeys.end()) {
                return false;
            }
            path.push_back(*found);
            content = RegKeyContent{};
            if (!mount.tree->ReadKey(path, content)) {
                return false;
            }
        }
    } catch (const std::bad_alloc&) {
        // Lack of memory says nothing about the tree, so it is passed on and Guarded turns it into
        // ERROR_OUTOFMEMORY.
        throw;
    } catch (...) {
        return false;  // a tree that fails has no such key
    }
    // At the mount point itself the tree supplies no name, so the last name of the mount path is
    // used.
    key.name = path.empty() ? mount.path.back() : path.back();
    // Sub keys are added by name alone, without values or keys of their own; that is enough to
    // list, count and measure them.
    for (const std::u16string& sub : content.subKeys) {
        key.AddSub(sub);
    }
    key.values = std::move(content.values);
    return true;
}

// An empty path gives the root itself; the first name that is not found ends the walk with null.
const Key* Walk(const Key& root, const std::vector<std::u16string>& path) {
    const Key* key = &root;
    for (const std::u16string& name : path) {
        key = key->Sub(name);
        if (!key) {
            return nullptr;
        }
    }
    return key;
}

Key* Walk(Key& root, const std::vector<std::u16string>& path) {
    // The cast only takes back the const that was added for this call, since root came in
    // writable.
    return const_cast<Key*>(Walk(static_cast<const Key&>(root), path));
}

// Splits a path of names separated by '\'; a single trailing '\' is allowed.
LSTATUS SplitPath(const char16_t* text, std::vector<std::u16string>& path) {
    // Null, an empty text and a lone backslash add no names, so they stand for the key of the
    // handle itself.
    if (!text) {
        return ERROR_SUCCESS;
    }
    std::u16string_view rest(text);
    if (!rest.empty() && rest.back() == u'\\') {
        rest.remove_suffix(1);
    }
    while (!rest.empty()) {
        const size_t slash = rest.find(u'\\');
        const std::u16string_view name = rest.substr(0, slash);
        if (name.empty()) {
            return ERROR_BAD_PATHNAME;
        }
        path.emplace_back(name);
        if (slash == std::u16string_view::npos) {
            break;
        }
        rest.remove_prefix(slash + 1);
        // Reached when the text ended in two backslashes: one was stripped above, and behind the
        // other there is an empty name.
        if (rest.empty()) {
            return ERROR_BAD_PATHNAME;
        }
    }
    return ERROR_SUCCESS;
}

// A null name stands for the default value of a key, which is kept under the empty name.
std::u16string_view NameOf(const char16_t* name) {
    return name ? std::u16string_view(name) : std::u16string_view();
}

// Entry points run their body in here, since callers of a status-code interface expect no
// exceptions. For lack of memory no text is recorded, as making one would itself need memory.
template <class F>
LSTATUS Guarded(F&& f) noexcept {
    try {
        return f();
    } catch (const std::bad_alloc&) {
        return ERROR_OUTOFMEMORY;
    } catch (const std::exception& e) {
        return Problem(ERROR_REGISTRY_IO_FAILED, e.what());
    }
}

// Copies `data` out by the rules of RegQueryValueExW.
LSTATUS CopyData(const std::vector<uint8_t>& data, uint8_t* buffer, uint32_t* size) {
    // Without a size pointer the caller only learns that the value exists. A null buffer asks for
    // the size alone. With 10 bytes of data and a buffer of 8, nothing is copied and the size
    // becomes 10.
    if (!size) {
        return ERROR_SUCCESS;
    }
    const auto needed = static_cast<uint32_t>(data.size());
    if (buffer && *size < needed) {
        *size = needed;
        return ERROR_MORE_DATA;
    }
    if (buffer && needed) {
        std::memcpy(buffer, data.data(), needed);
    }
    *size = needed;
    return ERROR_SUCCESS;
}

// The length counts UTF-16 units, with the final zero on the way in and without it on the way out:
// "Font" needs at least 5 and comes back as 4. If the buffer is too small, neither it nor the
// length is changed.
LSTATUS CopyName(std::u16string_view text, char16_t* buffer, uint32_t* length) {
    if (*length <= text.size()) {
        return ERROR_MORE_DATA;
    }
    std::copy(text.begin(), text.end(), buffer);
    buffer[text.size()] = 0;
    *length = static_cast<uint32_t>(text.size());
    return ERROR_SUCCESS;
}

}  // namespace

// An open key: a path under a root, and the rights it was opened with.
struct HandleAccess {
    struct Location {
        PredefinedKey root = PredefinedKey::None;
        std::shared_ptr<Hive> hive;
        std::vector<std::u16string> path;
        REGSAM access = 0;
    };

    // A predefined key is resolved to its current store at each call and carries all rights;
    // whether the store can really be written shows later, in Modify. A handle that is neither
    // open nor one of the two roots gives false.
    static bool Resolve(const HKEY& key, Location& loc) {
        if (key.open_) {
            loc = {key.open_->root, key.open_->hive, key.open_->path, key.open_->access};
            return true;
        }
        if (key.root_ == PredefinedKey::LocalMachine || key.root_ == PredefinedKey::CurrentUser) {
            loc = {key.root_, Store::Instance().HiveOf(key.root_), {}, KEY_ALL_ACCESS};
            return true;
        }
        return false;
    }

    static HKEY Make(Location loc) {
        HKEY key;
        key.open_ = std::make_shared<const OpenKey>(
            OpenKey{loc.root, std::move(loc.hive), std::move(loc.path), loc.access});
        return key;
    }
};

namespace {

using Location = HandleAccess::Location;

// Runs f(const Key& key, const std::vector<std::u16string>& extraSubKeys) on what a reader sees of
// the key: the stored or mounted key, and the names of mounted trees below it that it lacks.
// ERROR_KEY_DELETED when there is no such key.
template <class F>
LSTATUS WithKey(const Location& loc, F&& f) {
    const Placement place = Place(loc.root, loc.path);
    // Mounts are looked at first, so a mounted tree hides what the store file holds at the same
    // path.
    if (place.mount) {
        Key key;
        if (!ReadMounted(*place.mount, place.rest, key)) {
            return ERROR_KEY_DELETED;
        }
        return f(static_cast<const Key&>(key), std::vector<std::u16string>{});
    }
    return loc.hive->Read([&](const Key& root) -> LSTATUS {
        const Key* key = Walk(root, loc.path);
        // A key on the way to a mount point exists for readers even when the store lacks it; it
        // then appears as an empty key whose sub keys are the names leading to the mounts.
        if (!key && !place.aboveMount) {
            return ERROR_KEY_DELETED;
        }
        std::vector<std::u16string> extra;
        for (const std::u16string& child : place.mountChildren) {
            // A name that the store has as well is left out, or it would be listed twice.
            if (!key || !key->Sub(child)) {
                extra.push_back(child);
            }
        }
        static const Key empty;
        return f(key ? *key : empty, extra);
    });
}

// Besides success and ERROR_KEY_DELETED this may return a store error, for example for a damaged
// file, which must not be taken for a missing key.
LSTATUS Exists(const Location& loc) {
    return WithKey(loc, [](const Key&, const std::vector<std::u16string>&) { return ERROR_SUCCESS; });
}

// The rights a handle to `loc` gets for `wanted`, or ERROR_ACCESS_DENIED.
LSTATUS Grant(const Location& loc, REGSAM wanted, REGSAM& granted) {
    // The two flags choose between registry views on Windows; the store has a single view, so they
    // are dropped and not kept in the handle.
    wanted &= ~(KEY_WOW64_32KEY | KEY_WOW64_64KEY);
    if (!(wanted & (kWriteRights | MAXIMUM_ALLOWED))) {
        granted = wanted;
        return ERROR_SUCCESS;
    }
    const bool writable = !Place(loc.root, loc.path).mount && loc.hive->Writable();
    if (wanted & MAXIMUM_ALLOWED) {
        // Taken alone, MAXIMUM_ALLOWED does not fail: it becomes all rights on a writable store
        // and read rights elsewhere. Write rights asked for by name beside it are still refused
        // below when the store is not writable.
        wanted = (wanted & ~MAXIMUM_ALLOWED) | (writable ? KEY_ALL_ACCESS : KEY_READ);
    }
    if ((wanted & kWriteRights) && !writable) {
        return ERROR_ACCESS_DENIED;
    }
    granted = wanted;
    return ERROR_SUCCESS;
}

// Existence is tested before rights, so a missing key gives ERROR_FILE_NOT_FOUND whatever rights
// were asked for. RegCreateKeyExW takes that code as its cue to create the key.
LSTATUS OpenAt(Location target, REGSAM access, HKEY* result) {
    LSTATUS status = Exists(target);
    if (status == ERROR_KEY_DELETED) {
        return ERROR_FILE_NOT_FOUND;
    }
    if (status == ERROR_SUCCESS) {
        status = Grant(target, access, target.access);
    }
    if (status == ERROR_SUCCESS) {
        *result = HandleAccess::Make(std::move(target));
    }
    return status;
}

// The path counts from the root, so the depth limit includes the names that came from the parent
// handle.
bool ValidKeyNames(const std::vector<std::u16string>& path) {
    return path.size() <= kMaxKeyDepth && std::all_of(path.begin(), path.end(), [](const std::u16string& n) {
               return n.size() <= kMaxKeyNameLength;
           });
}

// The enumeration order: by name without regard to case.
std::vector<std::u16string> SubKeyNames(const Key& key, const std::vector<std::u16string>& extra) {
    std::vector<std::u16string> names;
    for (const auto& [folded, sub] : key.subkeys) {
        names.push_back(sub->name);
    }
    // Names of mounts are appended after the stored ones, so the sort is needed to bring them into
    // their places.
    names.insert(names.end(), extra.begin(), extra.end());
    std::sort(names.begin(), names.end(),
              [](const std::u16string& a, const std::u16string& b) { return FoldCase(a) < FoldCase(b); });
    return names;
}

}  // namespace

namespace {

// The location of an open key, when the handle is open and has the rights `needed`.
LSTATUS Prepare(const HKEY& key, REGSAM needed, Location& loc) {
    if (!HandleAccess::Resolve(key, loc)) {
        return ERROR_INVALID_HANDLE;
    }
    // Every bit of `needed` has to be present, not just one of them.
    return (loc.access & needed) == needed ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

// The location of `subKey` below the key of `handle`.
LSTATUS Locate(const HKEY& handle, const char16_t* subKey, Location& target) {
    if (!HandleAccess::Resolve(handle, target)) {
        return ERROR_INVALID_HANDLE;
    }
    // SplitPath appends, so the result is the handle's own path followed by the names in subKey.
    return SplitPath(subKey, target.path);
}

}  // namespace

LSTATUS RegOpenKeyExW(const HKEY& parent, const char16_t* subKey, uint32_t /*options*/, REGSAM access,
                      HKEY* result) {
    return Guarded([&]() -> LSTATUS {
        if (!result) {
            return ERROR_INVALID_PARAMETER;
        }
        *result = nullptr;
        Location target;
        if (const LSTATUS status = Locate(parent, subKey, target)) {
            return status;
        }
        // The rights of the new handle follow from `access` and the store, not from the rights of
        // the parent handle.
        return OpenAt(std::move(target), access, result);
    });
}

LSTATUS RegCreateKeyExW(const HKEY& parent, const char16_t* subKey, uint32_t options, REGSAM access,
                        HKEY* result, uint32_t* disposition) {
    return Guarded([&]() -> LSTATUS {
        if (!result || options != REG_OPTION_NON_VOLATILE) {
            return ERROR_INVALID_PARAMETER;
        }
        *result = nullptr;
        Location base;
        if (!HandleAccess::Resolve(parent, base)) {
            return ERROR_INVALID_HANDLE;
        }
        Location target = base;
        if (const LSTATUS status = SplitPath(subKey, target.path)) {
            return status;
        }
        // A plain open comes first: an existing key needs neither a write nor the right to create
        // below the parent. It works on a copy, so target is still whole for the creation below.
        LSTATUS status = OpenAt(target, access, result);
        if (status != ERROR_FILE_NOT_FOUND) {
            if (status == ERROR_SUCCESS && disposition) {
                *disposition = REG_OPENED_EXISTING_KEY;
            }
            return status;
        }
        if (!ValidKeyNames(target.path)) {
            return ERROR_INVALID_PARAMETER;
        }
        if (!(base.access & KEY_CREATE_SUB_KEY) || Place(target.root, target.path).mount) {
            return ERROR_ACCESS_DENIED;
        }
        // Without this test the loop below would quietly bring back a parent that was deleted
        // after its handle was opened.
        if (Exists(base) != ERROR_SUCCESS) {
            return ERROR_KEY_DELETED;
        }
        bool created = false;
        status = target.hive->Modify([&](Key& root, bool& changed) {
            Key* key = &root;
            // The missing keys on the way are made as well. Keys already there are kept, so one
            // that another process made since the open above is simply found.
            for (const std::u16string& name : target.path) {
                key = &key->AddSub(name, &created);
                changed = changed || created;
            }
            return ERROR_SUCCESS;
        });
        if (status == ERROR_SUCCESS) {
            // Opened after the save, through the same tests of existence and rights as a key that
            // was there before.
            status = OpenAt(std::move(target), access, result);
        }
        if (status == ERROR_SUCCESS && disposition) {
            *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
        }
        return status;
    });
}

LSTATUS RegCloseKey(HKEY& key) {
    if (!key) {
        return ERROR_INVALID_HANDLE;
    }
    // Empties the caller's handle, so that closing it again gives ERROR_INVALID_HANDLE. Nothing
    // has to be flushed, as changes are saved by the calls that make them.
    key = nullptr;
    return ERROR_SUCCESS;
}

namespace {

// Deletes the key at `target`: with `wholeTree` everything below it too, with `selfToo` false only
// what is below it.
LSTATUS DeleteAt(const Location& target, bool wholeTree, bool selfToo) {
    // A root has no parent to be erased from; only its contents can be deleted.
    if (selfToo && target.path.empty()) {
        return ERROR_ACCESS_DENIED;
    }
    const Placement place = Place(target.root, target.path);
    // Mounted keys cannot be deleted, and so neither can a key with a mount point somewhere below
    // it.
    if (place.mount || place.aboveMount) {
        return ERROR_ACCESS_DENIED;
    }
    // Tested before Modify, which would make the folder and the lock file even for a key that does
    // not exist.
    if (const LSTATUS status = Exists(target)) {
        return status == ERROR_KEY_DELETED ? ERROR_FILE_NOT_FOUND : status;
    }
    return target.hive->Modify([&](Key& root, bool& changed) -> LSTATUS {
        // Looked up again under the lock, since another process may have deleted the key after the
        // test above.
        Key* key = Walk(root, target.path);
        if (!key) {
            return ERROR_FILE_NOT_FOUND;
        }
        if (!selfToo) {
            changed = !key->subkeys.empty() || !key->values.empty();
            key->subkeys.clear();
            key->values.clear();
            return ERROR_SUCCESS;
        }
        // Without wholeTree a key that still has sub keys is refused; values alone do not stand in
        // the way.
        if (!wholeTree && !key->subkeys.empty()) {
            return ERROR_ACCESS_DENIED;
        }
        // A key is erased from its parent, which must exist because the key was just found below
        // it. Sub keys are filed under their folded names, hence FoldCase.
        const std::vector<std::u16string> parentPath(target.path.begin(), target.path.end() - 1);
        Walk(root, parentPath)->subkeys.erase(FoldCase(target.path.back()));
        changed = true;
        return ERROR_SUCCESS;
    });
}

}  // namespace

LSTATUS RegDeleteKeyW(const HKEY& parent, const char16_t* subKey) {
    return Guarded([&]() -> LSTATUS {
        Location target;
        const LSTATUS status = Locate(parent, subKey, target);
        return status ? status : DeleteAt(target, false, true);
    });
}

LSTATUS RegDeleteTreeW(const HKEY& key, const char16_t* subKey) {
    return Guarded([&]() -> LSTATUS {
        Location target;
        const LSTATUS status = Locate(key, subKey, target);
        // With a null or empty name the key of the handle stays, and its sub keys and values go.
        // With a name, the named key goes too.
        return status ? status : DeleteAt(target, true, subKey && *subKey);
    });
}

LSTATUS RegQueryValueExW(const HKEY& key, const char16_t* name, uint32_t* type, uint8_t* data,
                         uint32_t* size) {
    return Guarded([&]() -> LSTATUS {
        Location loc;
        if (const LSTATUS status = Prepare(key, KEY_QUERY_VALUE, loc)) {
            return status;
        }
        if (data && !size) {
            return ERROR_INVALID_PARAMETER;
        }
        return WithKey(loc, [&](const Key& k, const std::vector<std::u16string>&) -> LSTATUS {
            const Value* value = k.FindValue(NameOf(name));
            if (!value) {
                return ERROR_FILE_NOT_FOUND;
            }
            // Set before the data is copied, so a caller that asks for the size or brings too
            // small a buffer still learns the type.
            if (type) {
                *type = value->type;
            }
            return CopyData(value->data, data, size);
        });
    });
}

LSTATUS RegSetValueExW(const HKEY& key, const char16_t* name, uint32_t type, const uint8_t* data,
                       uint32_t size) {
    return Guarded([&]() -> LSTATUS {
        Location loc;
        if (const LSTATUS status = Prepare(key, KEY_SET_VALUE, loc)) {
            return status;
        }
        const std::u16string_view valueName = NameOf(name);
        if ((!data && size) || valueName.size() > kMaxValueNameLength) {
            return ERROR_INVALID_PARAMETER;
        }
        const Placement place = Place(loc.root, loc.path);
        if (place.mount) {
            return ERROR_ACCESS_DENIED;
        }
        const std::vector<uint8_t> bytes(data, data + size);
        // The type counts as well: the same bytes under another type are a change.
        const auto same = [&](const Value* v) { return v && v->type == type && v->data == bytes; };
        // Writing what is there already changes nothing, and needs no write.
        LSTATUS status = WithKey(loc, [&](const Key& k, const std::vector<std::u16string>&) {
            // ERROR_MORE_DATA is a private signal here for "a write is needed"; whatever else
            // comes back, success included, ends the call.
            return same(k.FindValue(valueName)) ? ERROR_SUCCESS : ERROR_MORE_DATA;
        });
        if (status != ERROR_MORE_DATA) {
            return status;
        }
        return loc.hive->Modify([&](Key& root, bool& changed) -> LSTATUS {
            Key* k = Walk(root, loc.path);
            // A key on the way to a mount point may be visible without being stored, so it is made
            // now to hold the value. In other places a missing key means that it was deleted.
            if (!k && place.aboveMount) {
                k = &root;
                for (const std::u16string& n : loc.path) {
                    k = &k->AddSub(n);
                }
            }
            if (!k) {
                return ERROR_KEY_DELETED;
            }
            Value* value = k->FindValue(valueName);
            // Compared again under the lock, because another process may have stored the same
            // value since.
            if (same(value)) {
                return ERROR_SUCCESS;
            }
            if (!value) {
                // New values go to the end, so the indexes that RegEnumValueW gives the others
                // stay the same.
                value = &k->values.emplace_back();
                value->name = valueName;
            }
            value->type = type;
            value->data = bytes;
            changed = true;
            return ERROR_SUCCESS;
        });
    });
}

LSTATUS RegDeleteValueW(const HKEY& key, const char16_t* name) {
    return Guarded([&]() -> LSTATUS {
        Location loc;
        if (const LSTATUS status = Prepare(key, KEY_SET_VALUE, loc)) {
            return status;
        }
        if (Place(loc.root, loc.path).mount) {
            return ERROR_ACCESS_DENIED;
        }
        const std::u16string_view valueName = NameOf(name);
        // Asked first without the lock file, so that a value that does not exist causes no wait
        // and no new folder.
        const LSTATUS status = WithKey(loc, [&](const Key& k, const std::vector<std::u16string>&) {
            return k.FindValue(valueName) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
        });
        if (status != ERROR_SUCCESS) {
            return status;
        }
        return loc.hive->Modify([&](Key& root, bool& changed) -> LSTATUS {
            Key* k = Walk(root, loc.path);
            if (!k) {
                return ERROR_KEY_DELETED;
            }
            const Value* value = k->FindValue(valueName);
            if (!value) {
                return ERROR_FILE_NOT_FOUND;
            }
            // The distance from the first value is the index to erase. Later values move down by
            // one, so a loop that deletes while it enumerates must ask for the same index again.
            k->values.erase(k->values.begin() + (value - k->values.data()));
            changed = true;
            return ERROR_SUCCESS;
        });
    });
}

LSTATUS RegEnumKeyExW(const HKEY& key, uint32_t index, char16_t* name, uint32_t* nameLength) {
    return Guarded([&]() -> LSTATUS {
        Location loc;
        if (const LSTATUS status = Prepare(key, KEY_ENUMERATE_SUB_KEYS, loc)) {
            return status;
        }
        if (!name || !nameLength) {
            return ERROR_INVALID_PARAMETER;
        }
        return WithKey(loc, [&](const Key& k, const std::vector<std::u16string>& extra) -> LSTATUS {
            // Without names from mounts the stored order serves directly; a sorted list is built
            // only when such names have to be merged in.
            if (extra.empty()) {
                if (index >= k.subkeys.size()) {
                    return ERROR_NO_MORE_ITEMS;
                }
                return CopyName(std::next(k.subkeys.begin(), index)->second->name, name, nameLength);
            }
            const std::vector<std::u16string> names = SubKeyNames(k, extra);
            return index < names.size() ? CopyName(names[index], name, nameLength) : ERROR_NO_MORE_ITEMS;
        });
    });
}

LSTATUS RegEnumValueW(const HKEY& key, uint32_t index, char16_t* name, uint32_t* nameLength, uint32_t* type,
                      uint8_t* data, uint32_t* size) {
    return Guarded([&]() -> LSTATUS {
        Location loc;
        if (const LSTATUS status = Prepare(key, KEY_QUERY_VALUE, loc)) {
            return status;
        }
        if (!name || !nameLength || (data && !size)) {
            return ERROR_INVALID_PARAMETER;
        }
        return WithKey(loc, [&](const Key& k, const std::vector<std::u16string>&) -> LSTATUS {
            if (index >= k.values.size()) {
                return ERROR_NO_MORE_ITEMS;
            }
            const Value& value = k.values[index];
            // If the name does not fit, type, data and size stay untouched. If only the data does
            // not fit, name and type have already been handed over.
            if (const LSTATUS status = CopyName(value.name, name, nameLength)) {
                return status;
            }
            if (type) {
                *type = value.type;
            }
            return CopyData(value.data, data, size);
        });
    });
}

LSTATUS RegQueryInfoKeyW(const HKEY& key, uint32_t* subKeys, uint32_t* maxSubKeyLength, uint32_t* values,
                         uint32_t* maxValueNameLength, uint32_t* maxValueLength) {
    return Guarded([&]() -> LSTATUS {
        Location loc;
        if (const LSTATUS status = Prepare(key, KEY_QUERY_VALUE, loc)) {
            return status;
        }
        return WithKey(loc, [&](const Key& k, const std::vector<std::u16string>& extra) -> LSTATUS {
            // Name lengths count UTF-16 units without the final zero, so a buffer for
            // RegEnumKeyExW needs one more than reported here; data lengths count bytes.
            size_t longestKey = 0;
            size_t longestName = 0;
            size_t longestData = 0;
            for (const auto& [folded, sub] : k.subkeys) {
                longestKey = std::max(longestKey, sub->name.size());
            }
            // Names that lead to mounts are included, in keeping with what RegEnumKeyExW lists.
            for (const std::u16string& name : extra) {
                longestKey = std::max(longestKey, name.size());
            }
            for (const Value& value : k.values) {
                longestName = std::max(longestName, value.name.size());
                longestData = std::max(longestData, value.data.size());
            }
            const auto set = [](uint32_t* out, size_t n) {
                if (out) {
                    *out = static_cast<uint32_t>(n);
                }
            };
            set(subKeys, k.subkeys.size() + extra.size());
            set(maxSubKeyLength, longestKey);
            set(values, k.values.size());
            set(maxValueNameLength, longestName);
            set(maxValueLength, longestData);
            return ERROR_SUCCESS;
        });
    });
}

LSTATUS RegMountVirtualTree(PredefinedKey root, const char16_t* path,
                            std::shared_ptr<const RegVirtualTree> tree) {
    return Guarded([&]() -> LSTATUS {
        std::vector<std::u16string> names;
        if (root != PredefinedKey::LocalMachine && root != PredefinedKey::CurrentUser) {
            return ERROR_INVALID_HANDLE;
        }
        if (const LSTATUS status = SplitPath(path, names)) {
            return status;
        }
        // A tree cannot take the place of a whole root: ReadMounted needs a last name in the path
        // to name the key at the mount point.
        if (names.empty()) {
            return ERROR_INVALID_PARAMETER;
        }
        Store::Instance().SetMount(root, std::move(names), std::move(tree));
        return ERROR_SUCCESS;
    });
}

void RegSetStoreFolders(const std::string& machineFolder, const std::string& userFolder) {
    // The folders are taken as given, without a test that they exist; mounted trees stay where
    // they are.
    Store::Instance().SetFolders(machineFolder, userFolder);
}

void RegSetStoreLockWait(std::chrono::milliseconds limit) {
    // A wait already under way keeps the limit it read when it began.
    glbLockWaitLimit = limit.count();
}

std::string RegStoreFile(PredefinedKey root) {
    // Empty when the store has no folder; otherwise the path is given whether or not the file
    // exists yet.
    return Store::Instance().HiveOf(root)->File();
}

std::string RegLastStoreProblem() {
    return tProblem;
}

bool RegQueryUserOrMachineValue(const std::u16string& keyPath, const char16_t* name, uint32_t* type,
                                std::vector<uint8_t>* data) {
    // The user's value wins. A failure on that side, be it a missing key, a missing value or a
    // damaged file, moves the search on to the machine keys.
    for (PredefinedKey root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        HKEY key;
        if (RegOpenKeyExW(HKEY(root), keyPath.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
            continue;
        }
        uint32_t size = 0;
        // The first query fetches the size and the second the data. The buffer is then resized
        // once more, since a shorter value may have been stored between the two.
        LSTATUS status = RegQueryValueExW(key, name, type, nullptr, &size);
        if (status == ERROR_SUCCESS) {
            data->resize(size);
            status = RegQueryValueExW(key, name, type, data->data(), &size);
            data->resize(size);
        }
        RegCloseKey(key);
        if (status == ERROR_SUCCESS) {
            return true;
        }
    }
    return false;
}

std::optional<std::u16string> RegQueryUserOrMachineText(const std::u16string& keyPath, const char16_t* name) {
    uint32_t type = REG_NONE;
    std::vector<uint8_t> data;
    if (!RegQueryUserOrMachineValue(keyPath, name, &type, &data) ||
        (type != REG_SZ && type != REG_EXPAND_SZ)) {
        return std::nullopt;
    }
    // An odd last byte is dropped, so 5 bytes give 2 units. The bytes are copied with memcpy, as a
    // byte array need not be aligned for char16_t.
    std::u16string text(data.size() / 2, u'\0');
    std::memcpy(text.data(), data.data(), text.size() * 2);
    // Text may be stored with or without final zeros; the caller gets it without them. Zeros in
    // the middle stay.
    while (!text.empty() && text.back() == u'\0') {
        text.pop_back();
    }
    return text;
}

}  // namespace orvwin
