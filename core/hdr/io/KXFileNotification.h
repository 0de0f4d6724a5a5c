// Watching the file system for changes, through inotify.
//
// KXDirectoryNotification watches one directory (with its subtree when asked) on a watcher thread of
// its own and calls one callback for every batch of changes. KXFileNotificationServer watches any
// number of directories and single files on one server thread, calls each one's callback when it
// changes, and can drop a watch after its first report; there is no limit on the number of watches
// beyond the system's own (fs.inotify.max_user_watches).
//
// Filters are masks of KXFileChange kinds, with the values of the original platform:
//   FileName    a file is created, deleted or renamed in the directory
//   DirName     the same for a subdirectory
//   Attributes  permissions, owner, times or extended attributes change (also Security)
//   Size        a file is written to
//   LastWrite   a file is written to, or closed after writing
// A callback learns only that something changed; one call may stand for several changes.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "KXCallback.h"
#include "KXError.h"
#include "KXLock.h"
#include "KXSmartPtr.h"
#include "KXString.h"
#include "KXThread.h"
#include "KXThreadObject.h"
#include "KXVector.h"

namespace kxnotify {
class Watches;
}

namespace KXFileChange {
inline constexpr uint32_t FileName = 0x001;
inline constexpr uint32_t DirName = 0x002;
inline constexpr uint32_t Attributes = 0x004;
inline constexpr uint32_t Size = 0x008;
inline constexpr uint32_t LastWrite = 0x010;
inline constexpr uint32_t Security = 0x100;
}  // namespace KXFileChange

class KXDirectoryNotification {
public:
    // Keeps the callback; nothing is watched yet.
    explicit KXDirectoryNotification(const KXSmartPtr<KXCallback>& callback);
    KXDirectoryNotification(const KXDirectoryNotification&) = delete;
    KXDirectoryNotification& operator=(const KXDirectoryNotification&) = delete;
    // Stops the watch. Must not run inside the callback.
    ~KXDirectoryNotification();

    // Stops a watch already running, then watches the directory. An error (KXWinLastError) for a path
    // that is no directory that can be watched, or a filter without a known kind; nothing is watched
    // then. Inside the callback it changes nothing and answers EDEADLK.
    KXErrorID SetPathToMonitor(const KXString& path, bool watchSubtree, uint32_t filter);
    // Ends the watch and waits until the callback has returned. Inside the callback it only asks the
    // watch to end once the callback returns.
    void StopNotify();

private:
    void KXDirectoryNotification_Thread();
    bool OnWatcherThread();
    void Stop();

    KXSmartPtr<KXCallback> callback_;
    // The change handle: set while something is watched.
    std::unique_ptr<kxnotify::Watches> watches_;
    int wakeFd_ = -1;
    uint32_t filter_ = 0;
    KXSmartPtr<KXThread> thread_;
    // Held by the watcher thread while it calls the callback.
    KXCriticalSection lock_;
    // Orders SetPathToMonitor and StopNotify, which wait for the watcher thread without holding lock_.
    std::mutex control_;
    std::atomic<bool> stopping_{false};
};

class KXFileNotificationServer : public KXThreadObject {
public:
    struct FileStamp {
        int64_t time = 0;
        int64_t size = 0;
        uint64_t inode = 0;
        bool operator==(const FileStamp&) const = default;
    };
    struct Monitor {
        KXSmartPtr<KXCallback> callback;
        bool removeAfterFirstReport;
        // The change handle: this monitor's user number with the server's watches.
        uint64_t id;
        // -1 for a directory; for a file its modification time in nanoseconds, 0 when unreadable.
        int64_t timeStamp;
        // As given when the watch was added: the key of the monitor.
        KXString path;
        uint32_t filter;
        // The watched file's name and path in the system's form; empty for a directory.
        std::string fileName;
        std::string filePath;
        // False once the watched directory has gone: the monitor is not reported again.
        bool watching;
        // What the file's time stamp stands for: a report needs a change of any of it.
        FileStamp stamp;
    };
    using Position = Monitor**;

    // The thread starts with the first monitor.
    KXFileNotificationServer();
    // Ends the thread and drops every monitor. Must not run on the server thread.
    virtual ~KXFileNotificationServer();

    // Watches the directory part of the path: a path that does not end with "/" (or "\") names a
    // file, whose directory is watched. A path already watched keeps its first monitor and callback.
    KXErrorID AddDirToMonitor(const KXString& path, const KXSmartPtr<KXCallback>& callback, bool watchSubtree,
                              uint32_t filter, bool removeAfterFirstReport);
    // Watches the file's directory, and calls the callback only for changes of that file that leave
    // it with another modification time, size or identity (or make it appear or go).
    KXErrorID AddFileToMonitor(const KXString& path, const KXSmartPtr<KXCallback>& callback, uint32_t filter,
                               bool removeAfterFirstReport);
    // False when no monitor has that path (compared exactly).
    bool RemoveMonitor(const KXString& path);

protected:
    KXErrorID AddMonitorW(const KXString& path, const KXSmartPtr<KXCallback>& callback, int64_t timeStamp,
                          bool watchSubtree, uint32_t filter, bool removeAfterFirstReport);
    // The end position when there is none.
    Position FindMonitor(const KXString& path);
    // False at the end position.
    bool RemoveMonitor(Position position);
    void Run() override;

private:
    bool RemoveMonitorById(uint64_t id);

    // Guards the monitors; held by the server thread while it handles a report, callbacks included.
    KXCriticalSection lock_;
    int wakeFd_ = -1;
    KXPointerVector<Monitor*> monitors_;
    std::unordered_map<uint64_t, Monitor*> byId_;
    std::unique_ptr<kxnotify::Watches> watches_;
    uint64_t nextId_ = 1;
};
