/*
 * Calls back when a directory or a file changes, as told by inotify. KXDirectoryNotification gives
 * one directory a thread of its own; KXFileNotificationServer serves a list of monitors with one
 * thread. Both threads sleep in poll on the inotify descriptor and on an eventfd, which is
 * signalled to stop them, read the pending events under lock_, and call back after the reading,
 * still under lock_. That lock has to be recursive, since callbacks may come back into the same
 * object, and a callback must not wait for another thread that needs it.
 */
#include "KXFileNotification.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <unordered_set>
#include <vector>

#include "KXChangeWatches.h"
#include "KXException.h"
#include "KXFileSystem.h"
#include "KXPath.h"

namespace {

// Adds 1 to the eventfd's counter, which keeps the descriptor readable until it is read. A full
// counter makes the write fail, yet the descriptor is readable then anyway.
void Signal(int eventFd) {
    const uint64_t one = 1;
    while (write(eventFd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void Drain(int eventFd) {
    uint64_t count;
    while (read(eventFd, &count, sizeof count) < 0 && errno == EINTR) {
    }
}

KXErrorID LastError() {
    return KXErrorID(new KXWinLastError());
}

KXErrorID ErrorOf(int code) {
    return KXErrorID(new KXWinLastError(code));
}

// What tells one state of a file from another: its modification time in nanoseconds, its size and its
// identity. Times alone would miss two writes within one tick of the system clock, or a file replaced
// by one written in the same tick. All 0 when the file cannot be read.
KXFileNotificationServer::FileStamp StampOf(const std::string& path) {
    struct stat status;
    if (path.empty() || stat(path.c_str(), &status) != 0) {
        return {};
    }
    // The cast comes before the product, so it is worked out in 64 bits: 2 s and 5 ns give
    // 2000000005.
    return {static_cast<int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec,
            static_cast<int64_t>(status.st_size), static_cast<uint64_t>(status.st_ino)};
}

// The directory that a path names for watching: its directory part, the working directory for a bare
// file name.
bool DirectoryOf(const KXPath& path, std::string& native) {
    const KXString directory = path.GetDriveAndDirectory();
    return kxfs::NativePath(directory.IsNull() ? KXString(u".") : directory, native);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// One directory on a thread of its own

KXDirectoryNotification::KXDirectoryNotification(const KXSmartPtr<KXCallback>& callback)
    : callback_(callback) {}

KXDirectoryNotification::~KXDirectoryNotification() {
    StopNotify();
}

// A callback runs on the watcher thread; if it waited there for its own thread to end, it would
// never return. Callers ask this before they take control_.
bool KXDirectoryNotification::OnWatcherThread() {
    CriticalSectionScope scope(&lock_);
    return !thread_.IsNull() && KXThread::GetCurrentThreadP() == thread_.GetPtr();
}

KXErrorID KXDirectoryNotification::SetPathToMonitor(const KXString& path, bool watchSubtree,
                                                    uint32_t filter) {
    if (OnWatcherThread()) {
        return ErrorOf(EDEADLK);
    }
    // control_ lets one start or stop run at a time, including the wait for the thread; lock_
    // covers only the fields and the callback.
    std::lock_guard<std::mutex> control(control_);
    Stop();
    std::string native;
    if (!kxfs::NativePath(KXPath(path), native)) {
        return LastError();
    }
    auto watches = std::make_unique<kxnotify::Watches>();
    if (!watches->Open() || !watches->Add(1, native, watchSubtree, filter)) {
        return LastError();
    }
    const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        return LastError();
    }
    {
        CriticalSectionScope scope(&lock_);
        watches_ = std::move(watches);
        wakeFd_ = wake;
        filter_ = filter;
        stopping_ = false;
        thread_ = new KXThread(KXSmartPtr<KXCallback>(new KXCallbackMethVoid<KXDirectoryNotification>(
            this, &KXDirectoryNotification::KXDirectoryNotification_Thread)));
    }
    try {
        thread_->Start(0);
    } catch (const KXException&) {
        const int error = errno ? errno : EAGAIN;
        Stop();
        return ErrorOf(error);
    }
    return KXErrorID::Success;
}

void KXDirectoryNotification::StopNotify() {
    if (OnWatcherThread()) {
        // Only the flag can be set here; the thread leaves its loop once the callback returns, and
        // a later call from another thread joins it and frees the watch.
        stopping_ = true;
        return;
    }
    std::lock_guard<std::mutex> control(control_);
    Stop();
}

void KXDirectoryNotification::Stop() {
    KXSmartPtr<KXThread> thread;
    {
        CriticalSectionScope scope(&lock_);
        if (!watches_) {
            return;
        }
        thread = thread_;
        stopping_ = true;
        Signal(wakeFd_);
    }
    // Without the lock: the watcher may be waiting for it to call the callback.
    if (!thread.IsNull()) {
        thread->Join();
    }
    CriticalSectionScope scope(&lock_);
    thread_.Clear();
    watches_.reset();
    // Only after the join: the thread polls this descriptor, and its number could be given to
    // another file once closed.
    close(wakeFd_);
    wakeFd_ = -1;
}

void KXDirectoryNotification::KXDirectoryNotification_Thread() {
    // Fixed while the thread runs: they change only after it was waited for.
    kxnotify::Watches* watches;
    int wakeFd;
    {
        CriticalSectionScope scope(&lock_);
        watches = watches_.get();
        wakeFd = wakeFd_;
    }
    for (;;) {
        pollfd waits[2] = {{watches->Fd(), POLLIN, 0}, {wakeFd, POLLIN, 0}};
        if (poll(waits, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        // The eventfd is not drained, as its signal is final for this thread. An inotify
        // descriptor that wakes poll without POLLIN reports an error, which ends the thread too.
        if (stopping_ || waits[1].revents || !(waits[0].revents & POLLIN)) {
            return;
        }
        CriticalSectionScope scope(&lock_);
        bool changed = false;
        bool gone = false;
        // The events of one read are folded into flags, so a burst of changes leads to a single
        // call.
        const bool read = watches->Read([&](const kxnotify::Event& event) {
            if (event.mask & IN_Q_OVERFLOW) {
                // The kernel dropped events, so a change has to be assumed.
                changed = true;
            } else if (event.mask & IN_IGNORED) {
                // IN_IGNORED says that a watch has ended. Only the end of the watched directory
                // itself counts, not that of a directory below it.
                gone = gone || event.root;
                changed = changed || event.root;
            } else if (kxnotify::IsChangeOf(filter_, event.mask)) {
                changed = true;
            }
        });
        if (changed && !stopping_ && !callback_.IsNull()) {
            callback_->Call();
        }
        // A watch that cannot go on (its directory is gone) ends the thread; the object counts as
        // watching until StopNotify.
        if (!read || gone || stopping_) {
            return;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Many directories and files on one server thread

KXFileNotificationServer::KXFileNotificationServer() = default;

KXFileNotificationServer::~KXFileNotificationServer() {
    // The flag goes first and the signal second, so that the woken thread sees it. The monitors
    // are freed after the join, when the thread no longer reads the list, and therefore without
    // the lock.
    stop_ = true;
    if (wakeFd_ >= 0) {
        Signal(wakeFd_);
    }
    thread_->Join();
    if (wakeFd_ >= 0) {
        close(wakeFd_);
    }
    while (monitors_.size() > 0) {
        Monitor* monitor = monitors_.back();
        monitors_.erase(monitors_.end() - 1);
        delete monitor;
    }
    byId_.clear();
}

KXErrorID KXFileNotificationServer::AddDirToMonitor(const KXString& path,
                                                    const KXSmartPtr<KXCallback>& callback, bool watchSubtree,
                                                    uint32_t filter, bool removeAfterFirstReport) {
    // -1 in place of a time marks the monitor of a directory.
    return AddMonitorW(path, callback, -1, watchSubtree, filter, removeAfterFirstReport);
}

KXErrorID KXFileNotificationServer::AddFileToMonitor(const KXString& path,
                                                     const KXSmartPtr<KXCallback>& callback, uint32_t filter,
                                                     bool removeAfterFirstReport) {
    std::string native;
    // Taken before the watch begins. Were it taken afterwards, a change in between would already
    // be in the stamp, and its event would be dropped as no news.
    const FileStamp stamp = kxfs::NativePath(KXPath(path), native) ? StampOf(native) : FileStamp();
    // The whole stamp goes in before the server thread can look at the new monitor.
    CriticalSectionScope scope(&lock_);
    // A path already watched keeps the stamp it has, since AddMonitorW leaves that monitor as it
    // is.
    const bool existed = FindMonitor(path) != monitors_.end();
    const KXErrorID result = AddMonitorW(path, callback, stamp.time, false, filter, removeAfterFirstReport);
    const Position added = existed ? monitors_.end() : FindMonitor(path);
    if (result.IsSuccess() && added != monitors_.end() && (*added)->timeStamp != -1) {
        (*added)->stamp = stamp;
    }
    return result;
}

KXErrorID KXFileNotificationServer::AddMonitorW(const KXString& path, const KXSmartPtr<KXCallback>& callback,
                                                int64_t timeStamp, bool watchSubtree, uint32_t filter,
                                                bool removeAfterFirstReport) {
    CriticalSectionScope scope(&lock_);
    if (FindMonitor(path) != monitors_.end()) {
        return KXErrorID::Success;
    }
    const KXPath normal(path);
    std::string directory;
    std::string file;
    if (!DirectoryOf(normal, directory) || !kxfs::NativePath(normal, file)) {
        return LastError();
    }
    if (!watches_) {
        auto watches = std::make_unique<kxnotify::Watches>();
        if (!watches->Open()) {
            return LastError();
        }
        // Both descriptors come with the first monitor. watches_ is set last, so a failure here
        // leaves it empty and the next call tries again.
        wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wakeFd_ < 0) {
            return LastError();
        }
        watches_ = std::move(watches);
    }
    // Numbers are not used twice, so an id left in a queued event or in Run's lists cannot hit a
    // newer monitor.
    const uint64_t id = nextId_++;
    if (!watches_->Add(id, directory, watchSubtree, filter)) {
        return LastError();
    }
    const bool isFile = timeStamp != -1;
    auto* monitor = new Monitor{callback,
                                removeAfterFirstReport,
                                id,
                                timeStamp,
                                path,
                                filter,
                                isFile ? normal.GetFilename().AsUTF8() : std::string(),
                                isFile ? file : std::string(),
                                true,
                                {timeStamp, 0, 0}};
    monitors_.push_back(monitor);
    byId_[id] = monitor;
    // Run reads watches_ and wakeFd_ without the lock, so they must be set before the thread
    // starts.
    if (!thread_->IsStarted()) {
        stop_ = false;
        thread_->Start(0);
    }
    return KXErrorID::Success;
}

// Paths are compared as they were given, so two spellings of one path are two monitors. The
// position holds only while the caller keeps the lock and the list unchanged.
KXFileNotificationServer::Position KXFileNotificationServer::FindMonitor(const KXString& path) {
    CriticalSectionScope scope(&lock_);
    return std::find_if(monitors_.begin(), monitors_.end(),
                        [&](const Monitor* m) { return m->path == path; });
}

bool KXFileNotificationServer::RemoveMonitor(const KXString& path) {
    CriticalSectionScope scope(&lock_);
    return RemoveMonitor(FindMonitor(path));
}

bool KXFileNotificationServer::RemoveMonitor(Position position) {
    CriticalSectionScope scope(&lock_);
    if (position == monitors_.end()) {
        return false;
    }
    Monitor* monitor = *position;
    // The server thread waits on the instance, not on this watch, so it can go at once.
    watches_->Remove(monitor->id);
    byId_.erase(monitor->id);
    monitors_.erase(position);
    delete monitor;
    return true;
}

bool KXFileNotificationServer::RemoveMonitorById(uint64_t id) {
    CriticalSectionScope scope(&lock_);
    const auto found = byId_.find(id);
    return found != byId_.end() &&
           RemoveMonitor(std::find(monitors_.begin(), monitors_.end(), found->second));
}

void KXFileNotificationServer::Run() {
    while (!stop_) {
        pollfd waits[2] = {{watches_->Fd(), POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        if (poll(waits, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (waits[1].revents & POLLIN) {
            // The wake event only makes the loop look at the stop flag again.
            Drain(wakeFd_);
            // Directory events that came together with the signal are not lost: poll reports them
            // again.
            continue;
        }
        if (!(waits[0].revents & POLLIN)) {
            return;
        }
        std::vector<uint64_t> reported;
        {
            CriticalSectionScope scope(&lock_);
            // Events are first gathered by id. Callbacks run after Read has returned, because they
            // may change byId_ and the watches.
            std::unordered_set<uint64_t> touched;
            std::unordered_set<uint64_t> gone;
            const bool read = watches_->Read([&](const kxnotify::Event& event) {
                const auto found = byId_.find(event.user);
                if (found == byId_.end()) {
                    return;
                }
                const Monitor& monitor = *found->second;
                if (event.mask & IN_Q_OVERFLOW) {
                    touched.insert(event.user);
                } else if (event.mask & IN_IGNORED) {
                    if (event.root) {
                        touched.insert(event.user);
                        gone.insert(event.user);
                    }
                } else if (monitor.fileName.empty() || (event.root && event.name == monitor.fileName)) {
                    // A file is watched through its directory, so of that directory's events only
                    // those with its name get here; a directory monitor has an empty fileName and
                    // takes all.
                    if (kxnotify::IsChangeOf(monitor.filter, event.mask)) {
                        touched.insert(event.user);
                    }
                }
            });
            if (!read) {
                return;
            }
            // In list order; a callback may remove monitors, its own included, or add new ones.
            std::vector<uint64_t> order;
            for (const Monitor* monitor : monitors_) {
                if (touched.count(monitor->id)) {
                    order.push_back(monitor->id);
                }
            }
            for (const uint64_t id : order) {
                // Looked up afresh each time, as an earlier callback may have deleted this
                // monitor.
                const auto found = byId_.find(id);
                if (found == byId_.end() || !found->second->watching) {
                    continue;
                }
                Monitor& monitor = *found->second;
                if (gone.count(id)) {
                    monitor.watching = false;
                }
                if (monitor.timeStamp != -1) {
                    // Many events can stem from one write; the first report stores the new stamp,
                    // and later events that find it equal are dropped. A deleted file gives all 0,
                    // which differs from the stamp of an existing one.
                    const FileStamp now = StampOf(monitor.filePath);
                    if (now == monitor.stamp) {
                        continue;
                    }
                    monitor.stamp = now;
                    monitor.timeStamp = now.time;
                }
                // The copy keeps the callback alive if it removes its own monitor. After the call,
                // monitor may refer to a deleted object and is not used.
                const KXSmartPtr<KXCallback> callback = monitor.callback;
                if (monitor.removeAfterFirstReport) {
                    reported.push_back(id);
                }
                if (!callback.IsNull()) {
                    callback->Call();
                }
            }
        }
        for (const uint64_t id : reported) {
            // A callback may have removed the monitor already; then the id is not found and
            // nothing happens.
            RemoveMonitorById(id);
        }
    }
}
